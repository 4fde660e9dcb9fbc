// A fresh temporary directory that becomes the current directory for the
// life of the object; removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <map>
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
// The bytes of the file as a string.
std::string text_of(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in the current directory, sorted.
std::vector<std::string> directory_names();
void make_directory(const std::string& path);
// Overwrites bytes of a file at `offset` (corruption tests).
void patch_file(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// The files of a directory by their paths relative to it ('/' between the
// components); a file that is not there is not in the map.
using DirectoryFiles = std::map<std::string, std::vector<std::uint8_t>>;

// Reads every regular file below the current directory.
DirectoryFiles read_directory();
// Makes the current directory hold exactly `files` (sub-directories as their
// paths need).
void write_directory(const DirectoryFiles& files);

}  // namespace tamsk::testing
