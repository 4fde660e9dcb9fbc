/*
 * Tracks each name from create_begins, which leaves an unmade entry, through made, which adds
 * identity and hold, until forget drops it and gives the hold back. Erase directories sit in a
 * separate map that forget leaves alone.
 */
#include "platform/name_record.h"

#include <iterator>

#include "platform/created_files.h"
#include "platform/dos_path.h"

namespace tamsk {

NameRecord::~NameRecord() {
  for (auto& [key, created] : created_) {
    // The flag decides, not the hold's value: an unmade entry's 0 was never a hold.
    if (created.made) let_go_(created.hold);
  }
}

void NameRecord::forget(const std::string& key) {
  const auto found = created_.find(key);
  if (found == created_.end()) return;
  if (found->second.made) let_go_(found->second.hold);
  created_.erase(found);
}

void NameRecord::create_begins(const std::string& dos_path) {
  const std::string key = dos_path_key(dos_path);
  forget(key);
  created_[key] = Created{};
}

void NameRecord::made(const std::string& dos_path, const std::string& native_path, const FileIdentity& identity,
                      Hold hold) {
  // Overwrites without letting an earlier hold go, so create_begins must have cleared the name
  // first.
  created_[dos_path_key(dos_path)] = Created{true, identity, hold};
  note_created_file(native_path, identity);
}

bool NameRecord::may_open_created(const std::string& dos_path, const FileIdentity& identity) const {
  const auto found = created_.find(dos_path_key(dos_path));
  return found == created_.end() || (found->second.made && found->second.identity == identity);
}

void NameRecord::erased(const std::string& dos_path, const std::string& directory, const FileIdentity& identity) {
  const std::string key = dos_path_key(dos_path);
  erased_from_[key] = directory;
  forget(key);
  forget_created_file(identity);
}

void NameRecord::forget_under(const std::string& dos_directory) {
  // The added backslash keeps DATA from also matching a sibling such as DATA2.
  const std::string prefix = dos_path_key(dos_directory + "\\");
  for (auto it = created_.begin(); it != created_.end();) {
    // Taken first, since forget may erase this node and invalidate its iterator.
    const auto next = std::next(it);
    if (it->first.compare(0, prefix.size(), prefix) == 0) forget(it->first);
    it = next;
  }
}

std::string NameRecord::erased_from(const std::string& dos_path) const {
  const auto found = erased_from_.find(dos_path_key(dos_path));
  return found == erased_from_.end() ? std::string() : found->second;
}

}  // namespace tamsk
