// A preloaded library for measuring what the repair's syncs cost:
//   LD_PRELOAD=libno_sync_preload.so tamsk
// fdatasync and fsync return at once, as on a file system that keeps
// nothing across a power loss; nothing else changes.
extern "C" {

int fdatasync(int) { return 0; }
int fsync(int) { return 0; }

}  // extern "C"
