/*
 * The constructor forks a child that takes the file, reports one byte ('y' or 'n') over the
 * `ready` pipe and then waits on the `release` pipe. The parent keeps the write end of `release`;
 * closing it in the destructor is the signal to exit, and the child's exit drops whatever it held.
 * Every wait is bounded, so a stuck child cannot hang the tests.
 */
#include "tests/support/file_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tamsk::testing {
namespace {

constexpr int kLimitMilliseconds = 10000;

// Takes the file as `kind` says in the child; true when it is held.
bool hold(const std::string& path, HoldKind kind) {
  // Left open on return: the descriptor and its locks last until the child exits.
  const int fd = ::open(path.c_str(), kind == HoldKind::kReadOnly ? O_RDONLY : O_RDWR);
  if (fd < 0) return false;
  // Start and length stay 0, which from SEEK_SET covers the whole file however far it grows.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  switch (kind) {
    case HoldKind::kOpenWithoutLock:
    case HoldKind::kReadOnly:
      return true;
    case HoldKind::kFcntlLock:
      // The non-waiting form: a conflicting lock gives false at once, and so do the two cases
      // below.
      return ::fcntl(fd, F_SETLK, &lock) == 0;
    case HoldKind::kDescriptionLock:
      return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    case HoldKind::kFlock:
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case HoldKind::kMapped: {
      // The mapping outlives its descriptor and keeps the file in use without one.
      void* view = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
      return view != MAP_FAILED;
    }
  }
  return false;
}

}  // namespace

const std::vector<HoldCase>& every_hold_kind() {
  static const std::vector<HoldCase> kinds = {
      {HoldKind::kOpenWithoutLock, "open without a lock"},
      {HoldKind::kReadOnly, "open for reading only"},
      {HoldKind::kFcntlLock, "under an fcntl lock"},
      {HoldKind::kDescriptionLock, "under an open-file-description lock"},
      {HoldKind::kFlock, "under flock"},
      {HoldKind::kMapped, "mapped, its descriptor closed"},
  };
  return kinds;
}

FileHolder::FileHolder(const std::string& path, HoldKind kind) {
  int ready[2];
  int release[2];
  // On a failure here child_ and release_ stay -1, so the destructor has nothing to do.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  // The child must close its own copy of release[1], or its poll would never see the pipe hang up.
  if (child_ == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    const char ok = hold(path, kind) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    // Until the parent closes its end (or dies); bounded all the same.
    pollfd p{release[0], POLLIN, 0};
    ::poll(&p, 1, 6 * kLimitMilliseconds);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  pollfd p{ready[0], POLLIN, 0};
  char ok = 'n';
  // The child's open may break a lease of this process, whose notice
  // interrupts the wait.
  int ready_now;
  do {
    // A failed fork skips the wait and leaves holding_ false.
    ready_now = child_ > 0 ? ::poll(&p, 1, kLimitMilliseconds) : 0;
  } while (ready_now < 0 && errno == EINTR);
  // A child that died before reporting also wakes the poll, but the read then returns 0 bytes.
  holding_ = ready_now == 1 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  ::close(ready[0]);
}

FileHolder::~FileHolder() {
  // Closed before waiting, since the child exits only once this end is gone.
  if (release_ >= 0) ::close(release_);
  if (child_ <= 0) return;
  // Up to 2000 tries, 5 ms apart, before the child is killed.
  for (int waited = 0; waited < kLimitMilliseconds; waited += 5) {
    if (::waitpid(child_, nullptr, WNOHANG) == child_) return;
    const timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

}  // namespace tamsk::testing
