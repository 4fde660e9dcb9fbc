#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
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

// True when `path` is a regular file (links followed).
bool regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool directory_at(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The other spellings of `name` in `directory` ("" is the current one): the
// directory's entries other than `name` itself that match it without regard
// to ASCII case, in byte order.
std::vector<std::string> other_spellings(const std::string& directory, const std::string& name) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    if (name != entry->d_name && same_ignoring_case(entry->d_name, name)) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Every spelling of `name` that exists in `directory`, the exact one first.
std::vector<std::string> spellings(const std::string& directory, const std::string& name) {
  std::vector<std::string> names = other_spellings(directory, name);
  if (exists(join(directory, name))) names.insert(names.begin(), name);
  return names;
}

// Splits a DOS path into its components; '/' is accepted beside '\' so
// that tests and tools may name files by their Linux paths.
std::vector<std::string> components(const std::string& dos_path) {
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
  return parts;
}

class Resolver {
 public:
  explicit Resolver(std::vector<std::string> parts) : parts_(std::move(parts)) {}

  // The first path, by the order of the spellings, from component `i` on
  // within `directory` that ends at a regular file. The directory is read
  // only when the exact spelling does not lead there.
  bool find_file(std::size_t i, const std::string& directory, std::string* found) {
    if (i >= parts_.size()) return false;
    const std::string& name = parts_[i];
    const bool last = i + 1 == parts_.size();
    if (name.empty()) return !last && find_file(i + 1, directory, found);
    if (name == "." || name == "..") return !last && descend(i, join(directory, name), found);
    if (leads_to_file(i, join(directory, name), found)) return true;
    for (const std::string& spelling : other_spellings(directory, name)) {
      if (leads_to_file(i, join(directory, spelling), found)) return true;
    }
    return false;
  }

  // When no spelling ends at a regular file: the path along the first
  // directory spelling of each component, ending at the first spelling of
  // the last that exists (for the caller to meet and refuse) or at the name
  // as written (2); 3 when a directory component has no directory spelling.
  int first_place(std::string* linux_path) {
    std::string current = root_;
    for (std::size_t i = first_; i < parts_.size(); ++i) {
      const bool last = i + 1 == parts_.size();
      const std::string& name = parts_[i];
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
      const std::vector<std::string> names = spellings(current, name);
      if (last) {
        *linux_path = join(current, names.empty() ? name : names.front());
        return names.empty() ? dos::kFileNotFound : dos::kOk;
      }
      const auto directory = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return directory_at(join(current, n));
      });
      if (directory == names.end()) {
        *linux_path = join(current, name);
        return dos::kPathNotFound;
      }
      current = join(current, *directory);
    }
    *linux_path = current;
    return dos::kOk;
  }

  int resolve(std::string* linux_path) {
    if (parts_.size() > 1 && parts_[0].empty()) {
      root_ = "/";
      first_ = 1;
    }
    if (find_file(first_, root_, linux_path)) return dos::kOk;
    return first_place(linux_path);
  }

 private:
  // Goes on from the directory at `path`, which component `i` names.
  bool descend(std::size_t i, const std::string& path, std::string* found) {
    return directory_at(path) && find_file(i + 1, path, found);
  }

  // True when component `i`, spelt as at `path`, leads to a regular file: it
  // is one (the last component) or a directory in which the rest does.
  bool leads_to_file(std::size_t i, const std::string& path, std::string* found) {
    if (i + 1 < parts_.size()) return descend(i, path, found);
    if (!regular_file(path)) return false;
    *found = path;
    return true;
  }

  std::vector<std::string> parts_;
  std::string root_;
  std::size_t first_ = 0;
};

}  // namespace

int resolve_dos_path(const std::string& dos_path, std::string* linux_path) {
  return Resolver(components(dos_path)).resolve(linux_path);
}

}  // namespace tamsk
