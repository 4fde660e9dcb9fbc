#include "platform/created_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tamsk {

namespace {

// A slot is written only by the program's own flow and read by a signal
// handler that may interrupt it: `in_use` is set after the rest is filled
// and cleared before the rest changes, so the handler never reads a half
// written slot.
struct Slot {
  std::atomic<bool> in_use{false};
  dev_t device = 0;
  ino_t inode = 0;
  char name[kCreatedFileNameMax + 1] = {};
};

static_assert(std::atomic<bool>::is_always_lock_free);

Slot g_slots[kCreatedFileSlots];

}  // namespace

void note_created_file(const std::string& linux_path, int fd) {
  if (linux_path.empty() || linux_path.size() > kCreatedFileNameMax) return;
  struct stat info;
  if (::fstat(fd, &info) != 0) return;
  for (Slot& slot : g_slots) {
    if (slot.in_use.load()) continue;
    slot.device = info.st_dev;
    slot.inode = info.st_ino;
    std::memcpy(slot.name, linux_path.c_str(), linux_path.size() + 1);
    slot.in_use.store(true);
    return;
  }
}

void forget_created_file(std::uint64_t device, std::uint64_t inode) {
  for (Slot& slot : g_slots) {
    if (slot.in_use.load() && slot.device == device && slot.inode == inode) slot.in_use.store(false);
  }
}

void erase_created_files() {
  const int saved_errno = errno;
  for (Slot& slot : g_slots) {
    if (!slot.in_use.load()) continue;
    struct stat info;
    if (::lstat(slot.name, &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_dev != slot.device || info.st_ino != slot.inode) continue;
    ::unlink(slot.name);
  }
  errno = saved_errno;
}

void forget_all_created_files() {
  for (Slot& slot : g_slots) slot.in_use.store(false);
}

std::size_t created_files_noted() {
  std::size_t noted = 0;
  for (const Slot& slot : g_slots) noted += slot.in_use.load() ? 1 : 0;
  return noted;
}

}  // namespace tamsk
