// The file system as the DOS path resolver sees it on Windows: what a name
// opens (a link followed) and the entries of a directory. A directory that
// matches names without regard to case, as most do, finds the exact
// spelling under any spelling; the resolver's other spellings then matter
// only in directories that tell case apart.
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/windows/file_facts.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_text.h"

namespace tamsk {
namespace {

class WindowsLookup : public DirectoryLookup {
 public:
  Kind kind_of(const std::string& path) override {
    const HANDLE file = open_for_facts(wide_text(path), false);
    if (file == INVALID_HANDLE_VALUE) return Kind::kNothing;
    HandleFacts facts;
    const bool known = facts_of(file, &facts, false);
    ::CloseHandle(file);
    if (!known || !facts.on_disk) return Kind::kOther;
    return facts.directory() ? Kind::kDirectory : Kind::kRegularFile;
  }

  bool entry_exists(const std::string& path) override {
    return ::GetFileAttributesW(wide_text(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::vector<std::string> entry_names(const std::string& directory, int* limit) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const std::wstring pattern = wide_text(join(directory, "*"));
    const HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      *limit = limit_code(dos_error_from_win32(::GetLastError(), FileOperation::kOpen));
      return names;
    }
    do {
      names.push_back(narrow_text(entry.cFileName));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
  }

  std::string join(const std::string& directory, const std::string& name) override {
    if (directory.empty()) return name;
    const char last = directory.back();
    if (last == '\\' || last == '/' || last == ':') return directory + name;
    return directory + "\\" + name;
  }

  bool names_root(const std::string& first_component, std::string* root) override {
    if (first_component.empty()) {
      root->assign(1, '\\');
      return true;
    }
    const bool drive = first_component.size() == 2 && first_component[1] == ':' &&
                       ((first_component[0] >= 'A' && first_component[0] <= 'Z') ||
                        (first_component[0] >= 'a' && first_component[0] <= 'z'));
    if (!drive) return false;
    *root = first_component + "\\";
    return true;
  }
};

}  // namespace

int resolve_dos_path(const std::string& dos_path, std::string* native_path) {
  WindowsLookup lookup;
  return resolve_dos_path(dos_path, lookup, native_path);
}

}  // namespace tamsk
