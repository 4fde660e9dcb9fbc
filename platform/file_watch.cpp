#include "platform/file_watch.h"

#include <algorithm>

namespace tamsk {

void FileWatch::watch(FileHandle file, const FileIdentity& identity, const WatchedState& state, bool guarded) {
  watched_[file] = Watched{identity, state, guarded, false};
}

void FileWatch::forget(FileHandle file) { watched_.erase(file); }

bool FileWatch::as_left(FileHandle file, Watched& watched, bool thorough) {
  if (watched.changed) return false;
  // With a guard nobody else can have written the file, and the program's
  // own writes have moved its time: only its size and names say anything.
  if (thorough || !watched.guarded) {
    const bool with_time = !watched.guarded;
    WatchedState now;
    if (!queries_.state_of(file, with_time, &now) || now.links == 0 || now.size != watched.state.size ||
        (with_time && !now.same_time(watched.state))) {
      watched.changed = true;
    }
  }
  // The guard last, so that an open elsewhere while the state was read
  // counts.
  if (!watched.changed && watched.guarded && queries_.guard_broken(file, thorough)) watched.changed = true;
  return !watched.changed;
}

int FileWatch::before_write(FileHandle file) {
  const auto found = watched_.find(file);
  if (found == watched_.end() || found->second.whole_writes > 0) return dos::kOk;
  return as_left(file, found->second, false) ? dos::kOk : dos::kSharingViolation;
}

int FileWatch::begin_whole_write(FileHandle file) {
  const auto found = watched_.find(file);
  if (found == watched_.end()) return dos::kOk;
  if (!as_left(file, found->second, false)) return dos::kSharingViolation;
  ++found->second.whole_writes;
  return dos::kOk;
}

void FileWatch::end_whole_write(FileHandle file) {
  const auto found = watched_.find(file);
  if (found != watched_.end() && found->second.whole_writes > 0) --found->second.whole_writes;
}

void FileWatch::after_write(FileHandle file, std::uint64_t offset, std::size_t done) {
  const auto found = watched_.find(file);
  if (found == watched_.end() || done == 0) return;
  Watched& watched = found->second;
  const std::uint64_t size = std::max(watched.state.size, offset + done);
  if (watched.guarded) {
    watched.state.size = size;
    return;
  }
  // The file as this write leaves it; grown or cut by more than this write
  // explains, another program has changed it meanwhile.
  WatchedState now;
  if (!queries_.state_of(file, true, &now) || now.size != size) {
    watched.changed = true;
  } else {
    watched.state = now;
  }
}

int FileWatch::check_unchanged(FileHandle file, const std::string& dos_path) {
  const auto found = watched_.find(file);
  if (found == watched_.end()) return dos::kInvalidHandle;
  Watched& watched = found->second;
  if (!as_left(file, watched, true)) return dos::kSharingViolation;
  // The name must still lead to this file: a table renamed away or replaced
  // by another file under its name is not the one being repaired.
  FileIdentity named;
  if (!queries_.identity_at(dos_path, &named) || !(named == watched.identity)) {
    watched.changed = true;
    return dos::kSharingViolation;
  }
  // Opened by another program since (Velmor started while a question
  // waits): in use, and not written to again even once it lets go. A file
  // whose guard holds has no other holder: the guard would have seen its
  // open.
  if (watched.guarded) return dos::kOk;
  const int held = queries_.held_elsewhere(file, watched.identity);
  if (held == dos::kSharingViolation) watched.changed = true;
  return held;
}

}  // namespace tamsk
