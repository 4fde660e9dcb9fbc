// The file services the program uses, as an interface: a Linux implementation
// (linux_files.h) and the fault-injecting double of the tests stand behind it.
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
  kCreateUnique,
  kRead,
  kWrite,
  kClose,
  kErase,
  kExists,
  kSize,
};
inline constexpr int kFileCallKinds = 9;

// Paths are DOS paths: components separated by '\', relative to the current
// directory. Each component is matched exactly first, else without regard to
// ASCII letter case.
//
// Every call returns a DOS error code (0 on success). A write that cannot be
// completed because the disk is full is not an error: it succeeds with
// *written < n.
class Files {
 public:
  virtual ~Files() = default;

  // Opens an existing file for reading and writing, for exclusive use, not
  // inherited by child processes. A file held open elsewhere (in this process
  // or another) is 32; a read-only file is 5.
  virtual int open_exclusive(const std::string& path, FileHandle* file) = 0;
  // Creates the file, replacing and truncating one of that name, and opens it
  // as open_exclusive does. A read-only file or a symbolic link in that place
  // is 5.
  virtual int create(const std::string& path, FileHandle* file) = 0;
  // Creates a new file with a unique name in the current directory; *name
  // receives that name.
  virtual int create_unique(std::string* name, FileHandle* file) = 0;
  // Reads up to n bytes at the offset; *got < n at the end of the file.
  virtual int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                      std::size_t* got) = 0;
  virtual int write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                       std::size_t n, std::size_t* written) = 0;
  virtual int file_size(FileHandle file, std::uint64_t* size) = 0;
  virtual int close(FileHandle file) = 0;
  virtual int erase(const std::string& path) = 0;
  // True when an ordinary file of that name exists (not a directory, device,
  // socket or FIFO).
  virtual bool regular_file_exists(const std::string& path) = 0;
  // The current local date.
  virtual Date today() = 0;
};

}  // namespace tamsk
