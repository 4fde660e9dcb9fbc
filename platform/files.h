// The file services the program uses, as an interface: the Linux and the
// Windows implementations (linux/linux_files.h, windows/windows_files.h) and
// the fault-injecting double of the tests stand behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsk {

// MS-DOS error codes that file calls report. 0 is success.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNoMemory = 8;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kSharingViolation = 32;
}  // namespace dos

// An open file. Handles are small integers owned by the Files instance that
// handed them out; -1 is no file.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

struct Date {
  int year = 1900;  // full year, e.g. 2024
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
};

// The kinds of file call, for counting and for fault injection.
enum class FileCall {
  kOpen,
  kCreate,
  kCreateNameless,
  kRead,
  kWrite,
  kClose,
  kErase,
  kExists,
  kSize,
  kCheck,
  kSync,
  kSyncDirectory,
};
// begin_whole_write and check_write_limit count as looks (kCheck), as
// check_unchanged does; end_whole_write is not counted.
inline constexpr int kFileCallKinds = 12;

// Paths are DOS paths: components separated by '\', relative to the current
// directory. Each component is found by the first of its spellings that
// leads on: the exact one, then the other spellings that differ only in
// ASCII letter case, in byte order (dos_path.h).
//
// Every call returns a DOS error code (0 on success). A write that cannot be
// completed because the disk is full is not an error: it succeeds with
// *written < n.
class Files {
 public:
  virtual ~Files() = default;

  // Opens an existing regular file (links followed) for reading and writing,
  // for exclusive use, not inherited by child processes. A file that another
  // process holds in any way, locked by any of the system's locks or merely
  // open or mapped, is 32: the file is in use; so is one that another
  // open_exclusive of this process holds (on Windows: any other open of this
  // process). A read-only file (no write permission bit, or the read-only
  // attribute) is 5, and so is anything but a regular file. From now on the
  // file is watched for other programs, by the rule of file_watch.h
  // (check_unchanged, write_at).
  virtual int open_exclusive(const std::string& path, FileHandle* file) = 0;
  // Opens an existing regular file (links followed) for reading only, for a
  // run that writes nothing: a file that another process holds in any way
  // (as open_exclusive finds holders) is 32, anything but a regular file 5;
  // a read-only file opens. Nothing is ever written through it: write_at
  // on it is 5, and it stays as it was, its modification time included.
  // check_unchanged and close as after open_exclusive.
  virtual int open_for_reading(const std::string& path, FileHandle* file) = 0;
  // Creates the file anew and opens it as open_exclusive does, for files the
  // program makes itself (the temporary indexes). A stale regular file of
  // that name with one link is removed first (32 when it is in use, 5 when it
  // is read-only). A symbolic link, a file with more than one link, or
  // anything but a regular file in that place is 5 and stays as it is: it is
  // never followed, written through or removed.
  virtual int create(const std::string& path, FileHandle* file) = 0;
  // Opens by name a file that the program makes with create, as
  // open_exclusive does but never through a symbolic link: anything but a
  // regular file with one link is 5. After create made a file of this name,
  // only that same file (device and inode) opens, and after a create of this
  // name failed, whatever lies there is 5; a missing file is 2.
  virtual int open_created(const std::string& path, FileHandle* file) = 0;
  // Creates a file without a name in the current directory, for reading and
  // writing, not inherited: nothing can open it by name, and it is gone once
  // it is closed or the process ends, however it ends.
  virtual int create_nameless(FileHandle* file) = 0;
  // For a run that may not write to the current directory: makes a
  // directory of the run's own in the system's place for temporary files,
  // that only this user may enter, and gives its path (the system's own
  // form, which a path here may name) in *directory. The program creates
  // its named files under it, and create_nameless makes its files in it from
  // then on. It goes, with every file in it, at remove_private_directory
  // and in the clean-up of an ending run (created_files.h). 0, or the DOS
  // code of the failure.
  virtual int make_private_directory(std::string* directory) = 0;
  // Erases every file in the private directory and the directory itself;
  // nothing when none was made.
  virtual void remove_private_directory() = 0;
  virtual int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                      std::size_t* got) = 0;
  // A write to a file opened by open_exclusive writes nothing and is 32 once
  // the watch (file_watch.h: FileWatch::before_write) finds the file changed
  // or opened elsewhere.
  virtual int write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                       std::size_t n, std::size_t* written) = 0;
  // A write in pieces that counts as one (a record written in pieces,
  // table/torn_write.h), for the watch of a file opened by open_exclusive:
  // begin_whole_write asks the watch as the write of the first piece would
  // (32, and nothing is to be written, when the file is known to be changed
  // or opened elsewhere), and until end_whole_write the writes through
  // `file` go ahead without asking it again. Whole writes nest: one begun
  // inside another asks the watch all the same (the rows of one act of
  // many), and the writes go ahead until the outermost ends. A change found
  // meanwhile stops the first write after the act, never one inside it. 0
  // for a file that is not watched.
  virtual int begin_whole_write(FileHandle file) = 0;
  virtual void end_whole_write(FileHandle file) = 0;
  // 0 when no limit of the process cuts short a write through `file` that
  // ends at or before byte `end`; otherwise the code such a write fails
  // with: on Linux the file size limit (RLIMIT_FSIZE, ulimit -f), 31. The
  // limit is the one set now: another program may change it later.
  virtual int check_write_limit(FileHandle file, std::uint64_t end) = 0;
  virtual int file_size(FileHandle file, std::uint64_t* size) = 0;
  // Gives the disk space of the byte range back to the file system where it
  // can (the range then reads as zeros); does nothing otherwise. The file's
  // size stays.
  virtual void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) = 0;
  // The watch's full look at the file open as `file` (by open_exclusive)
  // under the name `path`, by the rule of file_watch.h
  // (FileWatch::check_unchanged): 0 while it is as this program left it, 32
  // once it is found changed or opened elsewhere (it is in use elsewhere),
  // and so at every later check and write. 6 for any other handle.
  virtual int check_unchanged(FileHandle file, const std::string& path) = 0;
  // Puts everything written through `file` on the disk itself, not only in
  // the system's cache, before it returns: a power loss after it loses none
  // of it. A device that fails, or a disk that turns out full, is 29 (a
  // write fault). A file system that cannot sync a file is passed over (0).
  virtual int sync(FileHandle file) = 0;
  // Puts the names of the directory that holds `path` (a DOS path) on the
  // disk: a name erased there before the call stays erased after a power
  // loss. Failures as for sync; a file system or a system that cannot sync a
  // directory is passed over (0).
  virtual int sync_directory(const std::string& path) = 0;
  virtual int close(FileHandle file) = 0;
  virtual int erase(const std::string& path) = 0;
  // True when an ordinary file of that name exists (not a directory, device,
  // socket or FIFO).
  virtual bool regular_file_exists(const std::string& path) = 0;
  // The current local date.
  virtual Date today() = 0;
};

}  // namespace tamsk
