#include "platform/created_files.h"

#include <atomic>
#include <cstring>

namespace tamsk {

namespace {

// A slot is written only by the program's own flow and read by the clean-up
// that may interrupt it: `in_use` is set after the rest is filled and
// cleared before the rest changes, so the clean-up never reads a half
// written slot.
struct Slot {
  std::atomic<bool> in_use{false};
  FileIdentity identity;
  char name[kCreatedFileNameMax + 1] = {};
};

static_assert(std::atomic<bool>::is_always_lock_free);

Slot g_slots[kCreatedFileSlots];

struct DirectorySlot {
  std::atomic<bool> in_use{false};
  char name[kCreatedFileNameMax + 1] = {};
};
DirectorySlot g_directory;

}  // namespace

void note_created_file(const std::string& native_path, const FileIdentity& identity) {
  if (native_path.empty() || native_path.size() > kCreatedFileNameMax) return;
  for (Slot& slot : g_slots) {
    if (slot.in_use.load()) continue;
    slot.identity = identity;
    std::memcpy(slot.name, native_path.c_str(), native_path.size() + 1);
    slot.in_use.store(true);
    return;
  }
}

void forget_created_file(const FileIdentity& identity) {
  for (Slot& slot : g_slots) {
    if (slot.in_use.load() && slot.identity == identity) slot.in_use.store(false);
  }
}

void for_each_created_file(void (*erase_one)(const char* native_path, const FileIdentity& identity)) {
  for (Slot& slot : g_slots) {
    if (slot.in_use.load()) erase_one(slot.name, slot.identity);
  }
}

void note_created_directory(const std::string& native_path) {
  if (native_path.empty() || native_path.size() > kCreatedFileNameMax) return;
  g_directory.in_use.store(false);
  std::memcpy(g_directory.name, native_path.c_str(), native_path.size() + 1);
  g_directory.in_use.store(true);
}

void forget_created_directory() { g_directory.in_use.store(false); }

void for_created_directory(void (*remove)(const char* native_path)) {
  if (g_directory.in_use.load()) remove(g_directory.name);
}

void forget_all_created_files() {
  for (Slot& slot : g_slots) slot.in_use.store(false);
  forget_created_directory();
}

std::size_t created_files_noted() {
  std::size_t noted = 0;
  for (const Slot& slot : g_slots) noted += slot.in_use.load() ? 1 : 0;
  return noted;
}

}  // namespace tamsk
