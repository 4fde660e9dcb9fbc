// What tells one file from another on a system, whatever names lead to it.
#pragma once

#include <cstdint>

namespace tamsk {

// A file as the file system knows it: the volume it lies on and its number
// there. On Linux the device and the inode; on Windows the volume serial
// number and the file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_number = 0;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace tamsk
