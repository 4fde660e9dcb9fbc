// The file system as the DOS path resolver sees it on Linux: stat, lstat and
// the entries of a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/linux_lookup.h"

namespace tamsk {
namespace {

class LinuxLookup : public DirectoryLookup {
 public:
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

}  // namespace tamsk
