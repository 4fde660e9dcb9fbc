// The file services on Linux: DOS paths looked up without regard to case,
// exclusive use through open-file-description locks, errno mapped to DOS
// error codes.
#pragma once

#include "platform/files.h"

namespace tamsk {

class LinuxFiles : public Files {
 public:
  int open_exclusive(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int create_unique(std::string* name, FileHandle* file) override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;
  Date today() override;
};

}  // namespace tamsk
