#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/files.h"

namespace tamsk {
namespace {

unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return a[i] == '\0' && i == b.size();
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory == "/") return "/" + name;
  return directory + "/" + name;
}

// The entry of `directory` ("" is the current one) that is `name`, exactly or
// else ignoring case.
bool find_entry(const std::string& directory, const std::string& name, std::string* found) {
  const std::string exact = join(directory, name);
  struct stat info;
  if (::lstat(exact.c_str(), &info) == 0) {
    *found = exact;
    return true;
  }
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool matched = false;
  while (struct dirent* entry = ::readdir(dir)) {
    if (same_ignoring_case(entry->d_name, name)) {
      *found = join(directory, entry->d_name);
      matched = true;
      break;
    }
  }
  ::closedir(dir);
  return matched;
}

}  // namespace

int resolve_dos_path(const std::string& dos_path, std::string* linux_path) {
  // '/' is accepted beside '\' so that tests and tools may name files by
  // their Linux paths.
  std::vector<std::string> parts;
  std::string part;
  for (char c : dos_path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);

  std::string current;
  std::size_t first = 0;
  if (parts.size() > 1 && parts[0].empty()) {
    current = "/";
    first = 1;
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string& name = parts[i];
    if (name.empty()) {
      if (last) {
        *linux_path = current;
        return dos::kFileNotFound;
      }
      continue;
    }
    if (name == "." || name == "..") {
      current = join(current, name);
      continue;
    }
    std::string found;
    if (find_entry(current, name, &found)) {
      current = found;
      continue;
    }
    *linux_path = join(current, name);
    return last ? dos::kFileNotFound : dos::kPathNotFound;
  }
  *linux_path = current;
  return dos::kOk;
}

}  // namespace tamsk
