/*
 * Carries out DOS-style file requests with Linux system calls and answers with DOS error codes in
 * place of errno. Opening by name, creating and erasing first resolve the DOS path, and a handle
 * is given out only once the whole-file lock is held on it. Reads and writes pass their own
 * offset, so they neither use nor move a shared file position. Created files are noted by path and
 * descriptor, and erasing a file forgets it by device and inode.
 */
#include "platform/linux_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/created_files.h"
#include "platform/dos_errors.h"
#include "platform/dos_path.h"

namespace tamsk {
namespace {

// True when no one has write permission: 0444 & 0222 is 0, while 0644 leaves 0200. Tested on the
// mode bits because a privileged process could open such a file for writing regardless.
bool read_only(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// Takes the write lock of the open file description over the whole file; a
// lock held by any other description (this process included) is 32.
int lock_exclusive(int fd) {
  // Zeroed because open-file-description locks require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so bytes appended later are
  // covered too.
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return dos::kOk;
  if (errno == EAGAIN || errno == EACCES) return dos::kSharingViolation;
  return dos_error_from_errno(errno, FileOperation::kOpen);
}

// Opens a resolved path for reading and writing without blocking on a FIFO,
// refuses anything but an ordinary file, and locks it.
int open_and_lock(const std::string& linux_path, int extra_flags, FileHandle* file) {
  int fd = ::open(linux_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | extra_flags, 0666);
  if (fd < 0) return dos_error_from_errno(errno, FileOperation::kOpen);
  struct stat info;
  // Checked on the descriptor rather than the path, so the answer is about the very file that was
  // opened. On failure *file is left untouched.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int locked = lock_exclusive(fd);
  if (locked != dos::kOk) {
    ::close(fd);
    return locked;
  }
  *file = fd;
  return dos::kOk;
}

}  // namespace

int LinuxFiles::open_exclusive(const std::string& path, FileHandle* file) {
  std::string linux_path;
  int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  struct stat info;
  if (::stat(linux_path.c_str(), &info) != 0) return dos_error_from_errno(errno, FileOperation::kOpen);
  if (S_ISDIR(info.st_mode)) return dos::kAccessDenied;
  if (read_only(info)) return dos::kAccessDenied;
  return open_and_lock(linux_path, 0, file);
}

int LinuxFiles::create(const std::string& path, FileHandle* file) {
  std::string linux_path;
  int found = resolve_dos_path(path, &linux_path);
  // A missing file is no error here: the resolved path is then the one to create.
  if (found != dos::kOk && found != dos::kFileNotFound) return found;
  struct stat info;
  // lstat looks at a link itself, which is refused; O_NOFOLLOW below also refuses one put there
  // after this check.
  if (::lstat(linux_path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) || read_only(info)) {
      return dos::kAccessDenied;
    }
  }
  // Truncate only once the lock is held, so that a file in use elsewhere is
  // left as it is.
  int opened = open_and_lock(linux_path, O_CREAT | O_NOFOLLOW, file);
  if (opened != dos::kOk) return opened;
  if (::ftruncate(*file, 0) != 0) {
    // The code is worked out before close, which may overwrite errno.
    int code = dos_error_from_errno(errno, FileOperation::kWrite);
    ::close(*file);
    *file = kNoFile;
    return code;
  }
  note_created_file(linux_path, *file);
  return dos::kOk;
}

int LinuxFiles::create_unique(std::string* name, FileHandle* file) {
  char pattern[] = "tamsk_XXXXXX";
  // mkostemp replaces the X's in place, hence the writable array, and never opens an existing
  // file. The name has no directory, so the file lands in the current one.
  int fd = ::mkostemp(pattern, O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, FileOperation::kOpen);
  int locked = lock_exclusive(fd);
  if (locked != dos::kOk) {
    ::close(fd);
    ::unlink(pattern);
    return locked;
  }
  note_created_file(pattern, fd);
  *name = pattern;
  *file = fd;
  return dos::kOk;
}

// Reads until n bytes are in or the file ends. Asking for 100 bytes at offset 950 of a 1000-byte
// file gets 50, then 0, and answers kOk with *got = 50, so callers must compare *got with n.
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

int LinuxFiles::write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                         std::size_t n, std::size_t* written) {
  std::size_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < n) {
    ssize_t w = ::pwrite(file, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      *written = done;
      // If 4096 of 10000 bytes went in before the disk filled, the answer is kOk with *written =
      // 4096; only the count tells the caller.
      if (errno == ENOSPC || errno == EDQUOT) return dos::kOk;  // disk full: a short write
      return dos_error_from_errno(errno, FileOperation::kWrite);
    }
    if (w == 0) break;
    done += static_cast<std::size_t>(w);
  }
  *written = done;
  return dos::kOk;
}

int LinuxFiles::file_size(FileHandle file, std::uint64_t* size) {
  struct stat info;
  if (::fstat(file, &info) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  *size = static_cast<std::uint64_t>(info.st_size);
  return dos::kOk;
}

// A null view with kOk means there is no mapping, either because the length is 0, which mmap
// rejects, or because mmap failed. Callers must test the view, not the code.
int LinuxFiles::map_readonly(FileHandle file, std::uint64_t length, const std::uint8_t** view) {
  *view = nullptr;
  if (length == 0) return dos::kOk;
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file, 0);
  if (address == MAP_FAILED) return dos::kOk;
  *view = static_cast<const std::uint8_t*>(address);
  return dos::kOk;
}

void LinuxFiles::unmap(const std::uint8_t* view, std::uint64_t length) {
  if (view != nullptr) ::munmap(const_cast<std::uint8_t*>(view), length);
}

int LinuxFiles::close(FileHandle file) {
  // Linux has already released the descriptor when close reports EINTR; a retry could close one
  // that was reused meanwhile.
  if (::close(file) != 0 && errno != EINTR) return dos_error_from_errno(errno, FileOperation::kOther);
  return dos::kOk;
}

int LinuxFiles::erase(const std::string& path) {
  std::string linux_path;
  int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  struct stat info;
  if (::lstat(linux_path.c_str(), &info) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  if (S_ISDIR(info.st_mode)) return dos::kAccessDenied;
  // unlink asks for write permission on the directory, not the file, so a read-only file has to be
  // refused here.
  if (!S_ISLNK(info.st_mode) && read_only(info)) return dos::kAccessDenied;
  if (::unlink(linux_path.c_str()) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  // The identity comes from the lstat above, since the path can no longer be looked up after
  // unlink.
  forget_created_file(info.st_dev, info.st_ino);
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
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tamsk
