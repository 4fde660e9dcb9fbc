// The file services on Linux: DOS paths looked up by their spellings,
// exclusive use through open-file-description locks, flock and a look for
// other holders, files the program creates never reached through a link,
// tables watched for changes by other programs, errno mapped to DOS error
// codes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/files.h"

namespace tamsk {

class LinuxFiles : public Files {
 public:
  LinuxFiles() = default;
  ~LinuxFiles() override;
  LinuxFiles(const LinuxFiles&) = delete;
  LinuxFiles& operator=(const LinuxFiles&) = delete;

  int open_exclusive(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
  // A write to a file opened by open_exclusive that another program has
  // changed since (as check_unchanged finds) writes nothing and is 32.
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override;
  int check_unchanged(FileHandle file, const std::string& path) override;
  // fdatasync: the file's size does not change where the program syncs.
  int sync(FileHandle file) override;
  // fsync of the directory the last erase of `path` removed a name from, or
  // of the directory `path` leads into.
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;
  Date today() override;

 private:
  // What a file opened by open_exclusive was at open, as the program's own
  // writes have left it since.
  struct Watched {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool changed = false;  // found changed by another program: stays so
  };
  // A name create was asked for: the file it made, or none when it failed.
  // The file is held by a path-only descriptor (no access, no lock) until
  // the name is erased or created again, so that its inode cannot be freed
  // and given to another file under the same number meanwhile.
  struct Created {
    bool made = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int held = -1;
  };

  // Forgets what create made under `key`.
  void forget_created(const std::string& key);

  // True when the watched file's size and modification time are still the
  // ones recorded; marks it changed otherwise.
  bool still_as_left(FileHandle file, Watched& watched);

  std::map<FileHandle, Watched> watched_;
  // By the DOS path in lower case.
  std::map<std::string, Created> created_;
  // The directory (a Linux path) each DOS path was last erased from, by
  // dos_path_key.
  std::map<std::string, std::string> erased_from_;
};

}  // namespace tamsk
