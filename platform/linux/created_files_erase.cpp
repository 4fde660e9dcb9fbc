// Erasing the noted created files from a signal handler, each name only
// while it is still the noted file, and the guard that holds the ending
// signals back while a file is made and noted.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/created_files.h"
#include "platform/linux/signal_handlers.h"

namespace tamsk {
namespace {

// The signal mask that the guard found, put back when it ends (the guard is
// not reentrant).
sigset_t g_mask_before_guard;

void erase_if_still_noted(const char* native_path, const FileIdentity& identity) {
  struct stat info;
  if (::lstat(native_path, &info) != 0) return;
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != identity.volume ||
      static_cast<std::uint64_t>(info.st_ino) != identity.file_number) {
    return;
  }
  ::unlink(native_path);
}

// rmdir refuses a directory that still holds a file.
void remove_if_empty(const char* native_path) { ::rmdir(native_path); }

}  // namespace

void erase_created_files() {
  const int saved_errno = errno;
  for_each_created_file(erase_if_still_noted);
  for_created_directory(remove_if_empty);
  errno = saved_errno;
}

// The signal handlers run on the thread they interrupt, so the guard holds
// the ending signals back instead of taking a lock: one that comes while a
// file is made and not yet noted is handled when the guard ends.
CreatedFilesGuard::CreatedFilesGuard() {
  const sigset_t ending = ending_signal_set();
  ::sigprocmask(SIG_BLOCK, &ending, &g_mask_before_guard);
}

CreatedFilesGuard::~CreatedFilesGuard() { ::sigprocmask(SIG_SETMASK, &g_mask_before_guard, nullptr); }

}  // namespace tamsk
