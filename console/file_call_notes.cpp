/*
 * Passes file calls on to the wrapped Files and records from their result codes which path each
 * one concerned. Calls that open a file go through opened, calls on a handle through used, and
 * calls that only name a path through named; all three return the code they were given. A
 * successful open puts the handle and its path into open_, and close takes them out after saving
 * the path, so the last table and the last own file can still be named once they are closed.
 */
#include "console/file_call_notes.h"

namespace tamsk {

void FileCallNotes::note_failure(const std::string& path, int code) {
  last_failure_.happened = true;
  last_failure_.path = path;
  last_failure_.code = code;
}

std::string FileCallNotes::path_of(FileHandle file, const std::string& kept) const {
  if (file == kNoFile) return kept;
  const auto found = open_.find(file);
  return found == open_.end() ? kept : found->second.path;
}

int FileCallNotes::opened(int code, const std::string& path, Kind kind, const FileHandle* file) {
  // A nameless file belongs to neither slot: last stays null, and kept, though it then points at
  // the own file's path, is not written.
  FileHandle* last = kind == Kind::kTable ? &last_table_ : kind == Kind::kOwnFile ? &last_own_file_ : nullptr;
  std::string* kept = kind == Kind::kTable ? &last_table_path_ : &last_own_file_path_;
  if (code == dos::kOk) {
    open_[*file] = Opened{path, kind};
    last_used_ = *file;
    if (last != nullptr) *last = *file;
  } else {
    note_failure(path, code);
    // With the handle cleared, path_of gives the kept path, so last_table or last_own_file names
    // the file that would not open rather than the one used before it.
    if (last != nullptr) {
      *last = kNoFile;
      *kept = path;
    }
  }
  return code;
}

int FileCallNotes::used(int code, FileHandle file) {
  // Repeated calls on one handle skip the map. Going from a temporary index back to a table
  // changes last_used_, and the look-up makes that table the last one again.
  if (file != last_used_) {
    last_used_ = file;
    const auto found = open_.find(file);
    if (found != open_.end()) {
      if (found->second.kind == Kind::kTable) last_table_ = file;
      if (found->second.kind == Kind::kOwnFile) last_own_file_ = file;
    }
  }
  if (code != dos::kOk) note_failure(path_of(file, ""), code);
  return code;
}

int FileCallNotes::named(int code, const std::string& path) {
  if (code != dos::kOk) note_failure(path, code);
  return code;
}

int FileCallNotes::open_exclusive(const std::string& path, FileHandle* file) {
  return opened(inner().open_exclusive(path, file), path, Kind::kTable, file);
}

int FileCallNotes::open_for_reading(const std::string& path, FileHandle* file) {
  return opened(inner().open_for_reading(path, file), path, Kind::kTable, file);
}

int FileCallNotes::create(const std::string& path, FileHandle* file) {
  return opened(inner().create(path, file), path, Kind::kOwnFile, file);
}

int FileCallNotes::open_created(const std::string& path, FileHandle* file) {
  return opened(inner().open_created(path, file), path, Kind::kOwnFile, file);
}

int FileCallNotes::create_nameless(FileHandle* file) {
  return opened(inner().create_nameless(file), "", Kind::kNameless, file);
}

int FileCallNotes::make_private_directory(std::string* directory) {
  return named(inner().make_private_directory(directory), "");
}

int FileCallNotes::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  return used(inner().read_at(file, offset, buffer, n, got), file);
}

int FileCallNotes::write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
                            std::size_t* written) {
  const int code = used(inner().write_at(file, offset, buffer, n, written), file);
  // A short write comes back with a success code, so used has noted no failure; noting it here
  // lets the report of a full disk name the file.
  if (code == dos::kOk && *written < n) note_failure(path_of(file, ""), code);
  return code;
}

int FileCallNotes::file_size(FileHandle file, std::uint64_t* size) { return used(inner().file_size(file, size), file); }

int FileCallNotes::check_unchanged(FileHandle file, const std::string& path) {
  return used(inner().check_unchanged(file, path), file);
}

int FileCallNotes::sync(FileHandle file) { return used(inner().sync(file), file); }

int FileCallNotes::sync_directory(const std::string& path) { return named(inner().sync_directory(path), path); }

int FileCallNotes::close(FileHandle file) {
  // This must run before the entry is erased, or a failed close would be noted without its path.
  const int code = used(inner().close(file), file);
  const auto found = open_.find(file);
  if (found != open_.end()) {
    if (file == last_table_) last_table_path_ = found->second.path;
    if (file == last_own_file_) last_own_file_path_ = found->second.path;
    open_.erase(found);
  }
  if (file == last_table_) last_table_ = kNoFile;
  if (file == last_own_file_) last_own_file_ = kNoFile;
  // Should the same handle value come back for another file, used then looks it up afresh.
  if (file == last_used_) last_used_ = kNoFile;
  return code;
}

int FileCallNotes::erase(const std::string& path) { return named(inner().erase(path), path); }

}  // namespace tamsk
