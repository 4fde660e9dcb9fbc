// A preloaded library for the end-to-end tests of an interrupted repair: it
// counts the built program's calls that change files (pwrite, fdatasync,
// fsync, unlink), logs them, and at a chosen one interrupts the run as the
// world outside could, before the call is made:
//   TAMSK_CALL_LOG=FILE             one line per call: its name, the file's
//                                   name, the offset and the length
//   TAMSK_ACT_AT=N                  at call N (from 1), before it is made:
//     TAMSK_ACT_SIGNAL=S            sends the process signal S
//     TAMSK_ACT_OPEN=PATH           another process opens PATH for reading
//                                   and closes it again, and is waited for
//     TAMSK_ACT_CUT=K               (call N a pwrite) writes only K of its
//                                   bytes, as a full disk cuts a write; every
//                                   later pwrite of that file finds the disk
//                                   full too
// Only what may run in a signal handler is used where the program's own
// handlers call in (unlink): no allocation, no standard I/O.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_calls{0};
std::atomic<bool> g_acted{false};
// The file whose writes find the disk full once a write of it was cut.
std::atomic<dev_t> g_full_device{0};
std::atomic<ino_t> g_full_inode{0};

long number_of(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Appends `text` to `line` (of `size` bytes) at *at.
void put(char* line, std::size_t size, std::size_t* at, const char* text) {
  for (; *text != '\0' && *at + 1 < size; ++text) line[(*at)++] = *text;
}
void put_number(char* line, std::size_t size, std::size_t* at, unsigned long long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && *at + 1 < size) line[(*at)++] = digits[--n];
}

// The last component of the path `fd` is open on.
void name_of(int fd, char* name, std::size_t size) {
  char link[40] = "/proc/self/fd/";
  std::size_t at = std::strlen(link);
  put_number(link, sizeof link, &at, static_cast<unsigned long long>(fd));
  link[at] = '\0';
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) {
    std::strncpy(name, "?", size);
    return;
  }
  target[n] = '\0';
  const char* base = std::strrchr(target, '/');
  std::strncpy(name, base != nullptr && base[1] != '\0' ? base + 1 : target, size - 1);
  name[size - 1] = '\0';
}

void log_call(const char* call, const char* name, unsigned long long offset, unsigned long long length) {
  const char* path = std::getenv("TAMSK_CALL_LOG");
  if (path == nullptr) return;
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0) return;
  char line[512];
  std::size_t at = 0;
  put(line, sizeof line, &at, call);
  put(line, sizeof line, &at, " ");
  put(line, sizeof line, &at, name);
  put(line, sizeof line, &at, " ");
  put_number(line, sizeof line, &at, offset);
  put(line, sizeof line, &at, " ");
  put_number(line, sizeof line, &at, length);
  put(line, sizeof line, &at, "\n");
  ::syscall(SYS_write, fd, line, at);
  ::syscall(SYS_close, fd);
}

// Counts a call; true when it is the one to act at (once).
bool acting_now() {
  const long n = g_calls.fetch_add(1) + 1;
  return n == number_of("TAMSK_ACT_AT", -1) && !g_acted.exchange(true);
}

// The signal or the other program's open, when one is asked for.
void act_from_outside() {
  const long signal_number = number_of("TAMSK_ACT_SIGNAL", 0);
  if (signal_number > 0) ::kill(::getpid(), static_cast<int>(signal_number));
  const char* open_path = std::getenv("TAMSK_ACT_OPEN");
  if (open_path == nullptr) return;
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, open_path, O_RDONLY | O_CLOEXEC));
    if (fd >= 0) ::syscall(SYS_close, fd);
    ::_exit(0);
  }
  int status = 0;
  while (other > 0 && ::waitpid(other, &status, 0) < 0 && errno == EINTR) {
  }
}

template <typename Function>
Function next_symbol(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool finds_disk_full(int fd) {
  struct stat info;
  return g_full_inode.load() != 0 && ::fstat(fd, &info) == 0 && info.st_ino == g_full_inode.load() &&
         info.st_dev == g_full_device.load();
}

using Pwrite = ssize_t (*)(int, const void*, std::size_t, off_t);

ssize_t counted_pwrite(Pwrite real, int fd, const void* buffer, std::size_t n, off_t offset) {
  char name[256];
  name_of(fd, name, sizeof name);
  log_call("pwrite", name, static_cast<unsigned long long>(offset), n);
  if (finds_disk_full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  if (acting_now()) {
    const long cut = number_of("TAMSK_ACT_CUT", -1);
    if (cut >= 0 && static_cast<std::size_t>(cut) < n) {
      struct stat info;
      if (::fstat(fd, &info) == 0) {
        g_full_device.store(info.st_dev);
        g_full_inode.store(info.st_ino);
      }
      if (cut == 0) {
        errno = ENOSPC;
        return -1;
      }
      return real(fd, buffer, static_cast<std::size_t>(cut), offset);
    }
    act_from_outside();
  }
  return real(fd, buffer, n, offset);
}

using Sync = int (*)(int);

int counted_sync(const char* symbol, Sync real, int fd) {
  char name[256];
  name_of(fd, name, sizeof name);
  log_call(symbol, name, 0, 0);
  if (acting_now()) act_from_outside();
  return real(fd);
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, std::size_t n, off_t offset) {
  static const Pwrite real = next_symbol<Pwrite>("pwrite");
  return counted_pwrite(real, fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t n, off_t offset) {
  static const Pwrite real = next_symbol<Pwrite>("pwrite64");
  return counted_pwrite(real, fd, buffer, n, offset);
}

int fdatasync(int fd) {
  static const Sync real = next_symbol<Sync>("fdatasync");
  return counted_sync("fdatasync", real, fd);
}

int fsync(int fd) {
  static const Sync real = next_symbol<Sync>("fsync");
  return counted_sync("fsync", real, fd);
}

int unlink(const char* path) {
  const char* base = std::strrchr(path, '/');
  log_call("unlink", base != nullptr ? base + 1 : path, 0, 0);
  if (acting_now()) act_from_outside();
  return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

}  // extern "C"
