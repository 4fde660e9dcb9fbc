#include "platform/linux/file_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/linux/linux_errors.h"

namespace tamsk {
namespace {

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Notes in *limit (when given, and not noted yet) a limit of the process
// that the call just failed for.
void note_limit(int* limit) {
  if (limit != nullptr && *limit == dos::kOk) *limit = limit_code(dos_error_from_errno(errno, FileOperation::kOpen));
}

// True when an entry of `fd_directory` (a /proc/<pid>/fd) other than
// `skip_fd` is a descriptor of `file`.
bool descriptor_of(const std::string& fd_directory, int skip_fd, const FileIdentity& file, int* limit) {
  DIR* dir = ::opendir(fd_directory.c_str());
  if (dir == nullptr) {
    note_limit(limit);
    return false;
  }
  const int own = ::dirfd(dir);
  bool found = false;
  while (struct dirent* entry = ::readdir(dir)) {
    if (!all_digits(entry->d_name)) continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == skip_fd || fd == own) continue;
    struct stat info;
    if (::fstatat(own, entry->d_name, &info, 0) == 0 && identity_of(info) == file) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// True when a line of `maps` (a /proc/<pid>/maps) maps `file`: its fourth
// column is the device as hexadecimal major:minor, its fifth the inode.
bool mapping_of(const std::string& maps, const FileIdentity& file, int* limit) {
  FILE* in = std::fopen(maps.c_str(), "re");
  if (in == nullptr) {
    note_limit(limit);
    return false;
  }
  const unsigned wanted_major = major(static_cast<dev_t>(file.volume));
  const unsigned wanted_minor = minor(static_cast<dev_t>(file.volume));
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, in) != nullptr) {
    unsigned device_major = 0;
    unsigned device_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &device_major, &device_minor, &inode) == 3) {
      found = inode == file.file_number && device_major == wanted_major && device_minor == wanted_minor;
    }
    // A line longer than the buffer: skip the rest of it.
    while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    }
  }
  std::fclose(in);
  return found;
}

}  // namespace

bool this_process_holds_other(int own_fd, const FileIdentity& file, int* limit) {
  return descriptor_of("/proc/self/fd", own_fd, file, limit) || mapping_of("/proc/self/maps", file, limit);
}

bool other_process_holds(const FileIdentity& file, int* limit) {
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    note_limit(limit);
    return false;
  }
  bool found = false;
  while (!found) {
    struct dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (!all_digits(entry->d_name) || self == entry->d_name) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    found = descriptor_of(process + "/fd", -1, file, limit) || mapping_of(process + "/maps", file, limit);
  }
  ::closedir(proc);
  return found;
}

}  // namespace tamsk
