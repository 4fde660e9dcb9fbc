// The file system as the DOS path resolver sees it on Linux: stat, lstat and
// the entries of a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_lookup.h"

namespace tamsk {
namespace {

class LinuxLookup : public DirectoryLookup {
 public:
  virtual ~LinuxLookup() = default;

  Kind kind_of(const std::string& path) override {
    last_path_ = path;
    last_found_ = ::stat(path.c_str(), &last_info_) == 0;
    if (!last_found_) return Kind::kNothing;
    if (S_ISREG(last_info_.st_mode)) return Kind::kRegularFile;
    if (S_ISDIR(last_info_.st_mode)) return Kind::kDirectory;
    return Kind::kOther;
  }

  // What the last kind_of found at `path`, when it was the last looked at.
  bool last_look_at(const std::string& path, struct stat* info) const {
    if (!last_found_ || path != last_path_) return false;
    *info = last_info_;
    return true;
  }

  bool entry_exists(const std::string& path) override {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
  }

  std::vector<std::string> entry_names(const std::string& directory, int* limit) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
      *limit = limit_code(dos_error_from_errno(errno, FileOperation::kOpen));
      return names;
    }
    while (struct dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
  }

  // An empty directory stands for the current one, so "a" stays "a" and does not become "/a".
  std::string join(const std::string& directory, const std::string& name) override {
    if (directory.empty()) return name;
    if (directory == "/") return "/" + name;
    return directory + "/" + name;
  }

  bool names_root(const std::string& first_component, std::string* root) override {
    if (!first_component.empty()) return false;
    root->assign(1, '/');
    return true;
  }

 private:
  std::string last_path_;
  struct stat last_info_ {};
  bool last_found_ = false;
};

// The lookup for many names at once, most of them missing: each directory
// is read once, when a path in it is first looked at, and a name that is
// not among its entries is nothing there without a look of its own; each
// path is looked at once. The directories are as they were when read.
class ListedLookup : public LinuxLookup {
 public:
  Kind kind_of(const std::string& path) override {
    const auto [directory, name] = split(path);
    if (!listed(directory, name)) return Kind::kNothing;
    const auto known = looks_.find(path);
    if (known != looks_.end()) return known->second.kind;
    Look look;
    look.kind = LinuxLookup::kind_of(path);
    look.found = last_look_at(path, &look.info);
    looks_.emplace(path, look);
    return look.kind;
  }

  // What the look at `path` found, when it found something.
  bool looked_at(const std::string& path, struct stat* info) {
    kind_of(path);
    const auto known = looks_.find(path);
    if (known == looks_.end() || !known->second.found) return false;
    *info = known->second.info;
    return true;
  }

  bool entry_exists(const std::string& path) override {
    const auto [directory, name] = split(path);
    return listed(directory, name);
  }

  std::vector<std::string> entry_names(const std::string& directory, int* limit) override {
    const Listing& listing = listing_of(directory);
    if (listing.limit != 0) *limit = listing.limit;
    return listing.names;
  }

 private:
  struct Listing {
    std::vector<std::string> names;
    std::vector<std::string> sorted;
    int limit = 0;
  };

  // The directory (as entry_names takes it) and the name of `path`.
  static std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  }

  const Listing& listing_of(const std::string& directory) {
    const auto found = listings_.find(directory);
    if (found != listings_.end()) return found->second;
    Listing listing;
    listing.names = LinuxLookup::entry_names(directory, &listing.limit);
    listing.sorted = listing.names;
    std::sort(listing.sorted.begin(), listing.sorted.end());
    return listings_.emplace(directory, std::move(listing)).first->second;
  }

  // True when `name` is an entry of `directory`; "." and ".." always are,
  // and so is every name of a directory that could not be read.
  bool listed(const std::string& directory, const std::string& name) {
    if (name == "." || name == "..") return true;
    const Listing& listing = listing_of(directory);
    if (listing.names.empty()) return true;
    return std::binary_search(listing.sorted.begin(), listing.sorted.end(), name);
  }

  struct Look {
    Kind kind = Kind::kNothing;
    bool found = false;
    struct stat info {};
  };

  std::map<std::string, Listing> listings_;
  std::map<std::string, Look> looks_;
};

}  // namespace

int resolve_dos_path(const std::string& dos_path, std::string* native_path) {
  LinuxLookup lookup;
  return resolve_dos_path(dos_path, lookup, native_path);
}

int resolve_and_look(const std::string& dos_path, std::string* linux_path, struct stat* info, bool* looked) {
  LinuxLookup lookup;
  const int found = resolve_dos_path(dos_path, lookup, linux_path);
  *looked = found == 0 && (lookup.last_look_at(*linux_path, info) || ::stat(linux_path->c_str(), info) == 0);
  return found;
}

std::vector<struct stat> look_at_all(const std::vector<std::string>& dos_paths) {
  ListedLookup lookup;
  std::vector<struct stat> found;
  for (const std::string& dos_path : dos_paths) {
    std::string linux_path;
    if (resolve_dos_path(dos_path, lookup, &linux_path) != 0) continue;
    struct stat info;
    if (lookup.looked_at(linux_path, &info)) found.push_back(info);
  }
  return found;
}

}  // namespace tamsk
