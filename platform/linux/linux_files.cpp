#include "platform/linux/linux_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/created_files.h"
#include "platform/linux/linux_errors.h"
#include "platform/dos_path.h"
#include "platform/linux/file_holders.h"
#include "platform/linux/nameless_file.h"

namespace tamsk {
namespace {

bool read_only(const struct stat& info) { return (info.st_mode & 0222) == 0; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_error() { return dos_error_from_errno(errno, FileOperation::kOpen); }

// The directory that holds `linux_path`.
std::string directory_of(const std::string& linux_path) {
  const std::size_t slash = linux_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return linux_path.substr(0, slash);
}

// Takes the file on `fd` for exclusive use: the write lock of the open file
// description over the whole file, then the flock lock (both held until the
// descriptor is closed), then a look for processes that hold the file open
// without any lock. Any of them held elsewhere is 32.
int take_exclusive(int fd, const struct stat& info) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return dos::kSharingViolation;
    return open_error();
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return dos::kSharingViolation;
    // A file system without flock: the other two looks still stand.
  }
  const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)};
  if (held_by_another_process(fd, identity)) return dos::kSharingViolation;
  return dos::kOk;
}

// Opens the regular file that `looked` describes at `linux_path` for reading
// and writing, without blocking on a FIFO or taking a terminal, checks that
// it is still that file, and takes it for exclusive use.
int open_looked_at(const std::string& linux_path, const struct stat& looked, int extra_flags,
                   int* opened, struct stat* info) {
  const int fd = ::open(linux_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags);
  if (fd < 0) return open_error();
  if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || !same_file(*info, looked) ||
      read_only(*info)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int taken = take_exclusive(fd, *info);
  if (taken != dos::kOk) {
    ::close(fd);
    return taken;
  }
  *opened = fd;
  return dos::kOk;
}

// A file the program makes stands alone: a regular file, not a link, with no
// other name.
bool stands_alone(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// Removes the stale file at `linux_path`, which `looked` describes, unless it
// is in use, read-only or not the program's kind of file.
int remove_stale(const std::string& linux_path, const struct stat& looked) {
  if (!stands_alone(looked) || read_only(looked)) return dos::kAccessDenied;
  int fd = -1;
  struct stat info;
  const int opened = open_looked_at(linux_path, looked, O_NOFOLLOW, &fd, &info);
  if (opened != dos::kOk) return opened;
  const int code = ::unlink(linux_path.c_str()) == 0 ? dos::kOk : open_error();
  ::close(fd);
  return code;
}

// Gives up the file just made at `linux_path`, open as `fd`, which `made`
// describes: its name goes while it still leads to that file.
void give_up_made(const std::string& linux_path, int fd, const struct stat& made) {
  struct stat named;
  if (::lstat(linux_path.c_str(), &named) == 0 && same_file(named, made)) ::unlink(linux_path.c_str());
  ::close(fd);
}

// Makes the file at `linux_path` anew; *info receives what it is.
int make_new(const std::string& linux_path, int* opened, struct stat* info) {
  const int fd = ::open(linux_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  // Something put in that place since the stale file went is not replaced.
  if (fd < 0) return errno == EEXIST ? dos::kAccessDenied : open_error();
  if (::fstat(fd, info) != 0) {
    const int code = dos_error_from_errno(errno, FileOperation::kOther);
    ::close(fd);
    return code;
  }
  const int code = take_exclusive(fd, *info);
  if (code != dos::kOk) {
    give_up_made(linux_path, fd, *info);
    return code;
  }
  *opened = fd;
  return dos::kOk;
}

}  // namespace

LinuxFiles::~LinuxFiles() {
  for (auto& [key, created] : created_) {
    if (created.held >= 0) ::close(created.held);
  }
}

void LinuxFiles::forget_created(const std::string& key) {
  const auto found = created_.find(key);
  if (found == created_.end()) return;
  if (found->second.held >= 0) ::close(found->second.held);
  created_.erase(found);
}

int LinuxFiles::open_exclusive(const std::string& path, FileHandle* file) {
  std::string linux_path;
  const int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  // Anything but a regular file is refused before it is opened: opening a
  // FIFO or a device may wait or act.
  struct stat looked;
  if (::stat(linux_path.c_str(), &looked) != 0) return open_error();
  if (!S_ISREG(looked.st_mode) || read_only(looked)) return dos::kAccessDenied;
  int fd = -1;
  struct stat info;
  const int opened = open_looked_at(linux_path, looked, 0, &fd, &info);
  if (opened != dos::kOk) return opened;
  watched_[fd] = Watched{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                         static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                         info.st_mtim.tv_nsec, false};
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::create(const std::string& path, FileHandle* file) {
  std::string linux_path;
  const int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk && found != dos::kFileNotFound) return found;
  const std::string key = dos_path_key(path);
  forget_created(key);
  Created& record = created_[key];
  // An ending signal that comes from here on is handled once the file made
  // is noted, or gone again.
  CreatedFilesGuard guard;
  struct stat looked;
  if (::lstat(linux_path.c_str(), &looked) == 0) {
    const int removed = remove_stale(linux_path, looked);
    if (removed != dos::kOk) return removed;
  } else if (errno != ENOENT) {
    return open_error();
  }
  int fd = -1;
  struct stat info;
  const int made = make_new(linux_path, &fd, &info);
  if (made != dos::kOk) return made;
  const int held = ::open(linux_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    const int code = open_error();
    give_up_made(linux_path, fd, info);
    return code;
  }
  struct stat named;
  if (::fstat(held, &named) != 0 || !same_file(named, info)) {
    // The name changed hands in the moment since the file was made.
    ::close(held);
    give_up_made(linux_path, fd, info);
    return dos::kAccessDenied;
  }
  record = Created{true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   held};
  note_created_file(linux_path, FileIdentity{record.device, record.inode});
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::open_created(const std::string& path, FileHandle* file) {
  std::string linux_path;
  const int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  struct stat looked;
  if (::lstat(linux_path.c_str(), &looked) != 0) return open_error();
  if (!stands_alone(looked) || read_only(looked)) return dos::kAccessDenied;
  const auto record = created_.find(dos_path_key(path));
  if (record != created_.end() &&
      (!record->second.made || record->second.device != static_cast<std::uint64_t>(looked.st_dev) ||
       record->second.inode != static_cast<std::uint64_t>(looked.st_ino))) {
    return dos::kAccessDenied;
  }
  int fd = -1;
  struct stat info;
  const int opened = open_looked_at(linux_path, looked, O_NOFOLLOW, &fd, &info);
  if (opened != dos::kOk) return opened;
  if (!stands_alone(info)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::create_nameless(FileHandle* file) {
  // Where the file has a name for a moment, an ending signal waits until it
  // is gone again.
  CreatedFilesGuard guard;
  const int fd = create_nameless_file(".");
  if (fd < 0) return open_error();
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                        std::size_t* got) {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < n) {
    ssize_t r = ::pread(file, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return dos_error_from_errno(errno, FileOperation::kRead);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  *got = done;
  return dos::kOk;
}

bool LinuxFiles::still_as_left(FileHandle file, Watched& watched) {
  struct stat info;
  if (watched.changed || ::fstat(file, &info) != 0 || info.st_nlink == 0 ||
      static_cast<std::uint64_t>(info.st_size) != watched.size ||
      info.st_mtim.tv_sec != watched.modified_seconds ||
      info.st_mtim.tv_nsec != watched.modified_nanoseconds) {
    watched.changed = true;
  }
  return !watched.changed;
}

int LinuxFiles::write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                         std::size_t n, std::size_t* written) {
  const auto found = watched_.find(file);
  Watched* watched = found == watched_.end() ? nullptr : &found->second;
  *written = 0;
  if (watched != nullptr && !still_as_left(file, *watched)) return dos::kSharingViolation;
  std::size_t done = 0;
  int code = dos::kOk;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < n) {
    ssize_t w = ::pwrite(file, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, not an error.
      if (errno != ENOSPC && errno != EDQUOT) code = dos_error_from_errno(errno, FileOperation::kWrite);
      break;
    }
    if (w == 0) break;
    done += static_cast<std::size_t>(w);
  }
  *written = done;
  if (watched != nullptr && done > 0) {
    // The file as this write leaves it; grown or cut by more than this
    // write explains, another program has changed it meanwhile.
    struct stat info;
    const std::uint64_t size = std::max(watched->size, offset + done);
    if (::fstat(file, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size) {
      watched->changed = true;
    } else {
      watched->size = size;
      watched->modified_seconds = info.st_mtim.tv_sec;
      watched->modified_nanoseconds = info.st_mtim.tv_nsec;
    }
  }
  return code;
}

int LinuxFiles::file_size(FileHandle file, std::uint64_t* size) {
  struct stat info;
  if (::fstat(file, &info) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  *size = static_cast<std::uint64_t>(info.st_size);
  return dos::kOk;
}

void LinuxFiles::release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  ::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(length));
}

int LinuxFiles::check_unchanged(FileHandle file, const std::string& path) {
  const auto found = watched_.find(file);
  if (found == watched_.end()) return dos::kInvalidHandle;
  Watched& watched = found->second;
  if (!still_as_left(file, watched)) return dos::kSharingViolation;
  // The name must still lead to this file: a table renamed away or replaced
  // by another file under its name is not the one being repaired.
  std::string linux_path;
  struct stat named;
  if (resolve_dos_path(path, &linux_path) != dos::kOk || ::stat(linux_path.c_str(), &named) != 0 ||
      static_cast<std::uint64_t>(named.st_dev) != watched.device ||
      static_cast<std::uint64_t>(named.st_ino) != watched.inode) {
    watched.changed = true;
    return dos::kSharingViolation;
  }
  // Opened by another program since (Velmor started while a question
  // waits): in use again.
  if (held_by_another_process(file, FileIdentity{watched.device, watched.inode})) {
    return dos::kSharingViolation;
  }
  return dos::kOk;
}

int LinuxFiles::sync(FileHandle file) {
  int done;
  do {
    done = ::fdatasync(file);
  } while (done != 0 && errno == EINTR);
  // EINVAL and EROFS: a file of a kind that cannot be synced.
  if (done == 0 || errno == EINVAL || errno == EROFS) return dos::kOk;
  return dos_error_from_errno(errno, FileOperation::kSync);
}

int LinuxFiles::sync_directory(const std::string& path) {
  std::string directory;
  const auto erased = erased_from_.find(dos_path_key(path));
  if (erased != erased_from_.end()) {
    directory = erased->second;
  } else {
    std::string linux_path;
    const int found = resolve_dos_path(path, &linux_path);
    if (found != dos::kOk && found != dos::kFileNotFound) return found;
    directory = directory_of(linux_path);
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return open_error();
  int done;
  do {
    done = ::fsync(fd);
  } while (done != 0 && errno == EINTR);
  const int code = done == 0 || errno == EINVAL || errno == EROFS
                       ? dos::kOk
                       : dos_error_from_errno(errno, FileOperation::kSync);
  ::close(fd);
  return code;
}

int LinuxFiles::close(FileHandle file) {
  watched_.erase(file);
  if (::close(file) != 0 && errno != EINTR) return dos_error_from_errno(errno, FileOperation::kOther);
  return dos::kOk;
}

int LinuxFiles::erase(const std::string& path) {
  std::string linux_path;
  const int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  struct stat info;
  if (::lstat(linux_path.c_str(), &info) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  if (S_ISDIR(info.st_mode)) return dos::kAccessDenied;
  if (!S_ISLNK(info.st_mode) && read_only(info)) return dos::kAccessDenied;
  if (::unlink(linux_path.c_str()) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  erased_from_[dos_path_key(path)] = directory_of(linux_path);
  forget_created(dos_path_key(path));
  forget_created_file(
      FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
  return dos::kOk;
}

bool LinuxFiles::regular_file_exists(const std::string& path) {
  std::string linux_path;
  if (resolve_dos_path(path, &linux_path) != dos::kOk) return false;
  struct stat info;
  return ::stat(linux_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Date LinuxFiles::today() {
  std::time_t now = std::time(nullptr);
  struct tm local = {};
  ::localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tamsk
