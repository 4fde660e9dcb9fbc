#include "platform/linux/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tamsk {

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts `opened` on `wanted` unless it is there already; false on failure.
bool place(int opened, int wanted) {
  if (opened == wanted) return true;
  const int placed = ::dup2(opened, wanted);
  ::close(opened);
  return placed == wanted;
}

// /dev/null, refused unless it is a character device: a regular file put in
// its place would receive the program's output.
int open_null(int flags) {
  const int fd = ::open("/dev/null", flags | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A pipe with its other end closed: reading gives end of input, writing
// fails (SIGPIPE is ignored by then, see install_signal_handlers).
int open_dead_pipe(bool for_reading) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const int kept = for_reading ? ends[0] : ends[1];
  const int other = for_reading ? ends[1] : ends[0];
  // Where the kept end took a standard descriptor that is still wanted
  // closed, the other end may sit on a lower one; closing it is always right.
  ::close(other);
  return kept;
}

}  // namespace

bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    const bool reading = fd == 0;
    int opened = open_null(reading ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = open_dead_pipe(reading);
    if (opened < 0 || !place(opened, fd)) return false;
  }
  return true;
}

}  // namespace tamsk
