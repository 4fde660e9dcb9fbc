#include "platform/linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/created_files.h"
#include "platform/ending_held.h"
#include "platform/dos_path.h"
#include "platform/linux/file_holders.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_lookup.h"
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

// The created file's own descriptor, kept by LinuxFiles until its name is
// erased, keeps its identity: the record needs no hold of its own.
void let_go_of_hold(NameRecord::Hold) {}

// The longest $TMPDIR taken for the private directory: its path and an
// index name behind it stay within an index declaration's 87 characters.
constexpr std::size_t kPrivateDirectoryBaseMax = 60;

// Removes the directory at `path` with every entry in it but directories
// (the program makes none there); links are removed, never followed.
void remove_directory_with_files(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::rmdir(path);
}

// True for an absolute path of printable ASCII of at most `max` bytes.
bool printable_absolute_path(const char* path, std::size_t max) {
  const std::size_t length = std::strlen(path);
  if (length < 2 || length > max || path[0] != '/') return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] < 32 || path[i] > 126) return false;
  }
  return true;
}

// Takes the lock of the open file description over the whole file, a write
// lock for exclusive use or a read lock for reading, then the flock lock of
// the same kind (both held until the descriptor is closed): 32 where another
// holds a lock that conflicts.
int lock_whole_file(int fd, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return dos::kSharingViolation;
    return open_error();
  }
  // A file system without flock: the other looks still stand.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return dos::kSharingViolation;
  }
  return dos::kOk;
}

// Takes the file on `fd` for exclusive use: the write locks, then a look for
// processes that hold the file open without any lock, by a write lease where
// one can be had, else through /proc. Any of them held elsewhere is 32; a
// look that a limit of the process kept from being made, the limit's code.
// With `keep_lease`, a write lease granted in that look is kept there; else
// it is given back at once.
int take_exclusive(int fd, const struct stat& info, LeaseSlot* keep_lease) {
  if (const int locked = lock_whole_file(fd, true)) return locked;
  return held_by_another_process(fd, identity_of(info), keep_lease);
}

// Opens the regular file that `looked` describes at `linux_path`, without
// blocking on a FIFO or taking a terminal, checks that it is still that
// file, and takes it: `exclusive`, for reading and writing, for exclusive
// use (take_exclusive), a read-only file refused; otherwise for reading
// only, with the read locks and the same look for other holders.
int open_looked_at(const std::string& linux_path, const struct stat& looked, bool exclusive, int extra_flags,
                   LeaseSlot* keep_lease, int* opened, struct stat* info) {
  const int fd =
      ::open(linux_path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags);
  if (fd < 0) return open_error();
  if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || !same_file(*info, looked) ||
      (exclusive && read_only(*info))) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  // O_NONBLOCK stays: the reads and writes of a regular file never look at
  // it, and the locks are taken without waiting anyway.
  int taken = dos::kOk;
  if (exclusive) {
    taken = take_exclusive(fd, *info, keep_lease);
  } else if ((taken = lock_whole_file(fd, false)) == dos::kOk) {
    taken = held_by_another_process(fd, identity_of(*info));
  }
  if (taken != dos::kOk) {
    ::close(fd);
    return taken;
  }
  *opened = fd;
  return dos::kOk;
}

// What the watch starts from for a table just opened.
WatchedState state_at_open(const struct stat& info) {
  WatchedState state;
  state.size = static_cast<std::uint64_t>(info.st_size);
  state.modified_seconds = info.st_mtim.tv_sec;
  state.modified_nanoseconds = info.st_mtim.tv_nsec;
  state.links = static_cast<std::uint32_t>(info.st_nlink);
  return state;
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
  const int opened = open_looked_at(linux_path, looked, true, O_NOFOLLOW, nullptr, &fd, &info);
  if (opened != dos::kOk) return opened;
  const int code = ::unlink(linux_path.c_str()) == 0 ? dos::kOk : open_error();
  ::close(fd);
  return code;
}

// Makes the file at `linux_path` anew, with O_EXCL: nothing that lies in
// that place is ever opened, followed or written through. *info receives
// what it is. Something in that place is 5, and *taken is set.
int make_new(const std::string& linux_path, int* opened, struct stat* info, bool* taken) {
  *taken = false;
  const int fd = ::open(linux_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0 && errno == EEXIST) *taken = true;
  if (fd < 0) return *taken ? dos::kAccessDenied : open_error();
  // Held for exclusive use as a table is, by the locks alone: a file that
  // only this run can have made needs no look for other holders.
  int code = ::fstat(fd, info) == 0 ? lock_whole_file(fd, true) : dos_error_from_errno(errno, FileOperation::kOther);
  if (code != dos::kOk) {
    // The name goes only while it still leads to the file just made.
    struct stat named;
    struct stat made;
    if (::fstat(fd, &made) == 0 && ::lstat(linux_path.c_str(), &named) == 0 && same_file(named, made)) {
      ::unlink(linux_path.c_str());
    }
    ::close(fd);
    return code;
  }
  *opened = fd;
  return dos::kOk;
}

// The system path of a file the program creates: its name as spelt, in the
// directory the DOS path's other components name (found by their spellings
// only where the exact one leads nowhere).
int created_file_path(const std::string& dos_path, std::string* linux_path) {
  std::string exact = dos_path;
  for (char& c : exact) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = exact.rfind('/');
  if (slash == std::string::npos) {
    *linux_path = exact;
    return dos::kOk;
  }
  struct stat directory;
  const std::string directory_path = slash == 0 ? "/" : exact.substr(0, slash);
  if (::stat(directory_path.c_str(), &directory) == 0 && S_ISDIR(directory.st_mode)) {
    *linux_path = exact;
    return dos::kOk;
  }
  std::string found;
  const int resolved = resolve_dos_path(dos_path.substr(0, slash), &found);
  if (resolved != dos::kOk) return resolved == dos::kFileNotFound ? dos::kPathNotFound : resolved;
  *linux_path = found + exact.substr(slash);
  return dos::kOk;
}

}  // namespace

LinuxFiles::LinuxFiles(Leases leases) : leases_(leases), names_(let_go_of_hold) {}

LinuxFiles::~LinuxFiles() {
  for (const auto& [file, lease] : leases_held_) release_write_lease(lease);
  for (const auto& [key, kept] : kept_) {
    if (!kept.open_by_program) ::close(kept.fd);
  }
}

LinuxFiles::KeptFile* LinuxFiles::kept_file(const std::string& dos_path) {
  const auto found = kept_.find(dos_path_key(dos_path));
  return found == kept_.end() ? nullptr : &found->second;
}

void LinuxFiles::let_go_of_kept(const std::string& key) {
  const auto found = kept_.find(key);
  if (found == kept_.end()) return;
  // A descriptor the program still holds is closed by its own close.
  if (!found->second.open_by_program) ::close(found->second.fd);
  kept_.erase(found);
}

int LinuxFiles::open_exclusive(const std::string& path, FileHandle* file) {
  return open_table(path, TableUse::kExclusive, file);
}

int LinuxFiles::open_for_reading(const std::string& path, FileHandle* file) {
  return open_table(path, TableUse::kReading, file);
}

int LinuxFiles::open_table(const std::string& path, TableUse use, FileHandle* file) {
  const bool exclusive = use == TableUse::kExclusive;
  std::string linux_path;
  // Anything but a regular file is refused before it is opened: opening a
  // FIFO or a device may wait or act. The resolution's own look serves.
  struct stat looked;
  bool exists = false;
  const int found = resolve_and_look(path, &linux_path, &looked, &exists);
  if (found != dos::kOk) return found;
  if (!exists) return open_error();
  if (!S_ISREG(looked.st_mode) || (exclusive && read_only(looked))) return dos::kAccessDenied;
  int fd = -1;
  struct stat info;
  LeaseSlot lease = kNoLease;
  const bool with_lease = exclusive && leases_ == Leases::kWhereTheyCanBeHad;
  const int opened = open_looked_at(linux_path, looked, exclusive, 0, with_lease ? &lease : nullptr, &fd, &info);
  if (opened != dos::kOk) return opened;
  if (lease != kNoLease) leases_held_[fd] = lease;
  if (!exclusive) read_only_.insert(fd);
  watch_.watch(fd, identity_of(info), state_at_open(info), lease != kNoLease);
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::create(const std::string& path, FileHandle* file) {
  std::string linux_path;
  const int placed = created_file_path(path, &linux_path);
  if (placed != dos::kOk) return placed;
  // An ending signal that comes from here on is handled once the file made
  // is noted, or gone again.
  EndingHeld ending_held;
  names_.create_begins(path);
  let_go_of_kept(dos_path_key(path));
  int fd = -1;
  struct stat info;
  bool taken = false;
  int made = make_new(linux_path, &fd, &info, &taken);
  if (taken) {
    // A stale file of that name goes first, unless it is in use, read-only
    // or not the program's kind of file; something put in its place since
    // is not replaced.
    struct stat looked;
    if (::lstat(linux_path.c_str(), &looked) != 0) return open_error();
    const int removed = remove_stale(linux_path, looked);
    if (removed != dos::kOk) return removed;
    made = make_new(linux_path, &fd, &info, &taken);
  }
  if (made != dos::kOk) return made;
  names_.made(path, linux_path, identity_of(info), 0);
  kept_[dos_path_key(path)] = KeptFile{fd, linux_path, identity_of(info), true};
  *file = fd;
  return dos::kOk;
}

int LinuxFiles::open_created(const std::string& path, FileHandle* file) {
  if (KeptFile* kept = kept_file(path)) {
    if (kept->open_by_program) return dos::kSharingViolation;
    // The name must still lead to the file made, with no other name; the
    // descriptor is the one kept since the file was made.
    struct stat named;
    if (::lstat(kept->linux_path.c_str(), &named) == 0) {
      if (!stands_alone(named) || read_only(named) || !(identity_of(named) == kept->identity)) {
        return dos::kAccessDenied;
      }
      kept->open_by_program = true;
      *file = kept->fd;
      return dos::kOk;
    }
    if (errno != ENOENT) return open_error();
    // Gone from its own spelling: another spelling in its place is not it.
    std::string elsewhere;
    return resolve_dos_path(path, &elsewhere) == dos::kOk ? dos::kAccessDenied : dos::kFileNotFound;
  }
  std::string linux_path;
  const int found = resolve_dos_path(path, &linux_path);
  if (found != dos::kOk) return found;
  struct stat looked;
  if (::lstat(linux_path.c_str(), &looked) != 0) return open_error();
  if (!stands_alone(looked) || read_only(looked) || !names_.may_open_created(path, identity_of(looked))) {
    return dos::kAccessDenied;
  }
  int fd = -1;
  struct stat info;
  const int opened = open_looked_at(linux_path, looked, true, O_NOFOLLOW, nullptr, &fd, &info);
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
  EndingHeld ending_held;
  const int fd = create_nameless_file(private_directory_.empty() ? "." : private_directory_.c_str());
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

int LinuxFiles::write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                         std::size_t n, std::size_t* written) {
  *written = 0;
  if (read_only_.count(file) != 0) return dos::kAccessDenied;
  if (watch_.before_write(file) != dos::kOk) return dos::kSharingViolation;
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
  watch_.after_write(file, offset, done);
  return code;
}

int LinuxFiles::begin_whole_write(FileHandle file) { return watch_.begin_whole_write(file); }

void LinuxFiles::end_whole_write(FileHandle file) { watch_.end_whole_write(file); }

int LinuxFiles::check_write_limit(FileHandle, std::uint64_t end) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      end <= static_cast<std::uint64_t>(limit.rlim_cur)) {
    return dos::kOk;
  }
  return dos_error_from_errno(EFBIG, FileOperation::kWrite);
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
  return watch_.check_unchanged(file, path);
}

bool LinuxFiles::state_of(FileHandle file, bool with_time, WatchedState* state) {
  // Only the fields asked for: a look at the times marks them as seen, and
  // the next write must then stamp a fresh time, a write of the inode.
  const unsigned wanted = STATX_SIZE | STATX_NLINK | (with_time ? STATX_MTIME : 0u);
  struct statx info;
  if (::statx(file, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, wanted, &info) == 0 &&
      (info.stx_mask & wanted) == wanted) {
    *state = WatchedState{};
    state->size = info.stx_size;
    state->links = info.stx_nlink;
    if (with_time) {
      state->modified_seconds = info.stx_mtime.tv_sec;
      state->modified_nanoseconds = info.stx_mtime.tv_nsec;
    }
    return true;
  }
  // A kernel without statx, or one that cannot give a field: fstat.
  struct stat full;
  if (::fstat(file, &full) != 0) return false;
  *state = WatchedState{};
  state->size = static_cast<std::uint64_t>(full.st_size);
  state->links = static_cast<std::uint32_t>(full.st_nlink);
  if (with_time) {
    state->modified_seconds = full.st_mtim.tv_sec;
    state->modified_nanoseconds = full.st_mtim.tv_nsec;
  }
  return true;
}

bool LinuxFiles::identity_at(const std::string& dos_path, FileIdentity* identity) {
  std::string linux_path;
  struct stat named;
  bool exists = false;
  if (resolve_and_look(dos_path, &linux_path, &named, &exists) != dos::kOk || !exists) return false;
  *identity = identity_of(named);
  return true;
}

int LinuxFiles::held_elsewhere(FileHandle file, const FileIdentity& identity) {
  return held_by_another_process(file, identity);
}

bool LinuxFiles::guard_broken(FileHandle file, bool thorough) {
  const auto found = leases_held_.find(file);
  if (found == leases_held_.end()) return true;
  return thorough ? write_lease_lost(found->second) : write_lease_broken(found->second);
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
  std::string directory = names_.erased_from(path);
  if (directory.empty()) {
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
  // A file the program made stays open until its name is erased.
  for (auto& [key, kept] : kept_) {
    if (kept.fd == file && kept.open_by_program) {
      kept.open_by_program = false;
      return dos::kOk;
    }
  }
  watch_.forget(file);
  read_only_.erase(file);
  const auto lease = leases_held_.find(file);
  if (lease != leases_held_.end()) {
    // The close gives the lease back.
    forget_write_lease(lease->second);
    leases_held_.erase(lease);
  }
  if (::close(file) != 0 && errno != EINTR) return dos_error_from_errno(errno, FileOperation::kOther);
  return dos::kOk;
}

int LinuxFiles::erase(const std::string& path) {
  std::string linux_path;
  struct stat info;
  const KeptFile* kept = kept_file(path);
  // A file the program made is erased under the name it was made under,
  // looked up no further while that name is there.
  if (kept != nullptr && ::lstat(kept->linux_path.c_str(), &info) == 0) {
    linux_path = kept->linux_path;
  } else {
    const int found = resolve_dos_path(path, &linux_path);
    if (found != dos::kOk) return found;
    if (::lstat(linux_path.c_str(), &info) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  }
  if (S_ISDIR(info.st_mode)) return dos::kAccessDenied;
  if (!S_ISLNK(info.st_mode) && read_only(info)) return dos::kAccessDenied;
  if (::unlink(linux_path.c_str()) != 0) return dos_error_from_errno(errno, FileOperation::kOther);
  names_.erased(path, directory_of(linux_path), identity_of(info));
  let_go_of_kept(dos_path_key(path));
  return dos::kOk;
}

int LinuxFiles::make_private_directory(std::string* directory) {
  if (!private_directory_.empty()) {
    *directory = private_directory_;
    return dos::kOk;
  }
  std::string base = "/tmp";
  const char* wanted = std::getenv("TMPDIR");
  if (wanted != nullptr && printable_absolute_path(wanted, kPrivateDirectoryBaseMax)) base = wanted;
  std::string pattern = base + "/tamsk-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return open_error();
  private_directory_ = pattern;
  note_created_directory(private_directory_);
  *directory = private_directory_;
  return dos::kOk;
}

void LinuxFiles::remove_private_directory() {
  if (private_directory_.empty()) return;
  names_.forget_under(private_directory_);
  const std::string prefix = dos_path_key(private_directory_ + "\\");
  std::vector<std::string> under;
  for (const auto& [key, kept] : kept_) {
    if (key.compare(0, prefix.size(), prefix) == 0) under.push_back(key);
  }
  for (const std::string& key : under) let_go_of_kept(key);
  remove_directory_with_files(private_directory_.c_str());
  forget_created_directory();
  private_directory_.clear();
}

bool LinuxFiles::regular_file_exists(const std::string& path) {
  std::string linux_path;
  struct stat info;
  bool exists = false;
  return resolve_and_look(path, &linux_path, &info, &exists) == dos::kOk && exists && S_ISREG(info.st_mode);
}

Date LinuxFiles::today() {
  std::time_t now = std::time(nullptr);
  struct tm local = {};
  ::localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tamsk
