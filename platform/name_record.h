// What the file services remember of names between calls, the same on every
// system: what create made under each name, so that open_created opens that
// file and no other, and the directory each name was last erased from, for
// sync_directory. Each system's Files keeps one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/file_identity.h"

namespace tamsk {

class NameRecord {
 public:
  // What keeps a created file's identity from being given to another file
  // while its name is recorded (a path-only descriptor on Linux, a handle
  // for its attributes on Windows): a new file may get the number of one
  // whose last descriptor is gone.
  using Hold = std::intptr_t;

  // `let_go` gives a hold back; it is called once for each.
  explicit NameRecord(void (*let_go)(Hold hold)) : let_go_(let_go) {}
  ~NameRecord();
  NameRecord(const NameRecord&) = delete;
  NameRecord& operator=(const NameRecord&) = delete;

  // A create of `dos_path` begins: what an earlier create made under that
  // name is forgotten (its hold let go), and until made() the name counts as
  // one whose create failed.
  void create_begins(const std::string& dos_path);
  // Create made the file `identity` under `dos_path` (its system path
  // `native_path`), held by `hold`: it is noted too for the clean-up of an
  // ending run (created_files.h).
  void made(const std::string& dos_path, const std::string& native_path, const FileIdentity& identity,
            Hold hold);
  // True when open_created may open the file `identity` under `dos_path`:
  // no create was asked for that name, or the last one made this very file.
  bool may_open_created(const std::string& dos_path, const FileIdentity& identity) const;
  // `dos_path`, which led to the file `identity`, was erased from
  // `directory` (a system path): what create made under it is forgotten,
  // there and in the clean-up's notes.
  void erased(const std::string& dos_path, const std::string& directory, const FileIdentity& identity);
  // The directory the last erase of `dos_path` removed it from; empty when
  // it was never erased.
  std::string erased_from(const std::string& dos_path) const;
  // The directory `dos_directory` goes with every file in it: what create
  // made under a name in it is forgotten, its hold let go.
  void forget_under(const std::string& dos_directory);

 private:
  // A name create was asked for: the file it made, or none when it failed.
  struct Created {
    bool made = false;
    FileIdentity identity;
    Hold hold = 0;
  };

  void forget(const std::string& key);

  void (*let_go_)(Hold hold);
  // By dos_path_key.
  std::map<std::string, Created> created_;
  std::map<std::string, std::string> erased_from_;
};

}  // namespace tamsk
