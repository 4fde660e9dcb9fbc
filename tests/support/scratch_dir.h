// A fresh temporary directory that becomes the current directory for the
// life of the object; removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsk::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Small file helpers for tests, on Linux paths relative to the current
// directory or absolute.
std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in the current directory, sorted.
std::vector<std::string> directory_names();
void make_directory(const std::string& path);
// Overwrites bytes of a file at `offset` (corruption tests).
void patch_file(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

}  // namespace tamsk::testing
