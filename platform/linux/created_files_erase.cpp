// Erasing the noted created files from a signal handler, each name only
// while it is still the noted file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/created_files.h"

namespace tamsk {
namespace {

void erase_if_still_noted(const char* native_path, const FileIdentity& identity) {
  struct stat info;
  if (::lstat(native_path, &info) != 0) return;
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != identity.volume ||
      static_cast<std::uint64_t>(info.st_ino) != identity.file_number) {
    return;
  }
  ::unlink(native_path);
}

// rmdir refuses a directory that still holds a file.
void remove_if_empty(const char* native_path) { ::rmdir(native_path); }

}  // namespace

void erase_created_files() {
  const int saved_errno = errno;
  for_each_created_file(erase_if_still_noted);
  for_created_directory(remove_if_empty);
  errno = saved_errno;
}

}  // namespace tamsk
