#include "platform/dos_path.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/files.h"

namespace tamsk {
namespace {

using Kind = DirectoryLookup::Kind;

unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Splits a DOS path into its components; '/' is accepted beside '\'.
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
  Resolver(std::vector<std::string> parts, DirectoryLookup& lookup)
      : parts_(std::move(parts)), lookup_(lookup) {}

  // The first path, by the order of the spellings, from component `i` on
  // within `directory` that ends at a regular file. The directory is read
  // only when the exact spelling does not lead there.
  bool find_file(std::size_t i, const std::string& directory, std::string* found) {
    if (i >= parts_.size()) return false;
    const std::string& name = parts_[i];
    const bool last = i + 1 == parts_.size();
    if (name.empty()) return !last && find_file(i + 1, directory, found);
    if (name == "." || name == "..") return !last && descend(i, lookup_.join(directory, name), found);
    if (leads_to_file(i, lookup_.join(directory, name), found)) return true;
    for (const std::string& spelling : other_spellings(directory, name)) {
      if (leads_to_file(i, lookup_.join(directory, spelling), found)) return true;
    }
    return false;
  }

  // When no spelling ends at a regular file: the path along the first
  // directory spelling of each component, ending at the first spelling of
  // the last that exists (for the caller to meet and refuse) or at the name
  // as written (2); 3 when a directory component has no directory spelling.
  int first_place(std::string* native_path) {
    std::string current = root_;
    for (std::size_t i = first_; i < parts_.size(); ++i) {
      const bool last = i + 1 == parts_.size();
      const std::string& name = parts_[i];
      if (name.empty()) {
        if (last) {
          *native_path = current;
          return dos::kFileNotFound;
        }
        continue;
      }
      if (name == "." || name == "..") {
        current = lookup_.join(current, name);
        continue;
      }
      const std::vector<std::string> names = spellings(current, name);
      if (last) {
        *native_path = lookup_.join(current, names.empty() ? name : names.front());
        return names.empty() ? dos::kFileNotFound : dos::kOk;
      }
      const auto directory = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return is_directory(lookup_.join(current, n));
      });
      if (directory == names.end()) {
        *native_path = lookup_.join(current, name);
        return dos::kPathNotFound;
      }
      current = lookup_.join(current, *directory);
    }
    *native_path = current;
    return dos::kOk;
  }

  int resolve(std::string* native_path) {
    if (parts_.size() > 1 && lookup_.names_root(parts_[0], &root_)) first_ = 1;
    if (find_file(first_, root_, native_path)) return dos::kOk;
    const int place = first_place(native_path);
    return limit_ != dos::kOk ? limit_ : place;
  }

 private:
  bool is_directory(const std::string& path) { return lookup_.kind_of(path) == Kind::kDirectory; }

  // The entries of `directory`, read once for the whole resolution: the
  // search and the fallback after it look at the same directories.
  const std::vector<std::string>& entries_of(const std::string& directory) {
    const auto found = entries_.find(directory);
    if (found != entries_.end()) return found->second;
    int limit = dos::kOk;
    std::vector<std::string> names = lookup_.entry_names(directory, &limit);
    if (limit_ == dos::kOk) limit_ = limit;
    return entries_.emplace(directory, std::move(names)).first->second;
  }

  // The other spellings of `name` in `directory`: its entries other than
  // `name` itself that match it without regard to ASCII case, in byte order.
  std::vector<std::string> other_spellings(const std::string& directory, const std::string& name) {
    std::vector<std::string> names;
    for (const std::string& entry : entries_of(directory)) {
      if (entry != name && same_ignoring_case(entry, name)) names.push_back(entry);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every spelling of `name` that exists in `directory`, the exact one first.
  std::vector<std::string> spellings(const std::string& directory, const std::string& name) {
    std::vector<std::string> names = other_spellings(directory, name);
    if (lookup_.entry_exists(lookup_.join(directory, name))) names.insert(names.begin(), name);
    return names;
  }

  // Goes on from the directory at `path`, which component `i` names.
  bool descend(std::size_t i, const std::string& path, std::string* found) {
    return is_directory(path) && find_file(i + 1, path, found);
  }

  // True when component `i`, spelt as at `path`, leads to a regular file: it
  // is one (the last component) or a directory in which the rest does.
  bool leads_to_file(std::size_t i, const std::string& path, std::string* found) {
    if (i + 1 < parts_.size()) return descend(i, path, found);
    if (lookup_.kind_of(path) != Kind::kRegularFile) return false;
    *found = path;
    return true;
  }

  std::vector<std::string> parts_;
  DirectoryLookup& lookup_;
  std::map<std::string, std::vector<std::string>> entries_;
  std::string root_;
  std::size_t first_ = 0;
  int limit_ = dos::kOk;  // the first limit met reading a directory
};

}  // namespace

int resolve_dos_path(const std::string& dos_path, DirectoryLookup& lookup, std::string* native_path) {
  return Resolver(components(dos_path), lookup).resolve(native_path);
}

std::string dos_path_key(const std::string& dos_path) {
  std::string key = dos_path;
  for (char& c : key) {
    c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    if (c == '/') c = '\\';
  }
  return key;
}

}  // namespace tamsk
