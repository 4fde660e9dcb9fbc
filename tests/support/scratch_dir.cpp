/*
 * Gives a test a directory of its own to work in and the file calls it needs there. The
 * constructor makes the directory and switches the process to it; the destructor switches back and
 * deletes it. Relative paths, and the helpers that work on ".", follow whatever the current
 * directory is at the call. That directory is one for the whole process, so ScratchDir objects
 * alive at once must end in the reverse order of their making.
 */
#include "tests/support/scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tamsk::testing {

ScratchDir::ScratchDir() {
#ifdef _WIN32
  // A fresh name under the temporary directory; create_directory fails
  // rather than reuse one that is there.
  static std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // A name already taken and any other failure both leave path_ empty and lead to another random
  // name; after 100 tries the constructor throws.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("no scratch directory could be made");
    const std::filesystem::path candidate = base / ("tamsk_test_" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
  }
#else
  // mkdtemp replaces the six X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/tamsk_test_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
  // Must be read before the switch, since the destructor returns to it.
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Leave the directory first, as Windows does not remove a process's current directory. The
  // error_code overloads keep a failure from throwing out of the destructor.
  std::filesystem::current_path(previous_, ignored);
  // Files made read-only by a test must not stop the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just as an empty file does; file_exists
  // tells the two apart.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> directory_names() {
  std::vector<std::string> names;
  // The iteration order is unspecified, hence the sort. Names of sub-directories are included.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_directory(const std::string& path) { std::filesystem::create_directories(path); }

void patch_file(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  // Opening with in and out keeps the bytes around the patch, where out alone would empty the
  // file.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

DirectoryFiles read_directory() {
  DirectoryFiles files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    // Directories are skipped, so an empty one leaves no trace in the map.
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), ".").generic_string()] = read_file(entry.path().string());
  }
  return files;
}

void write_directory(const DirectoryFiles& files) {
  for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path where(path);
    // Opening a file for writing does not create its directories: "DATA/group.cdx" needs DATA
    // first.
    if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path());
    write_file(where.string(), bytes);
  }
}

}  // namespace tamsk::testing
