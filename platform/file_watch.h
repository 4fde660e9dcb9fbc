// The program's rule for a table it holds open, the same on every system: a
// table that another program has changed or opened since it was opened is
// never written to again, and one found so stays so. This is the one place
// the rule is written; the contracts of Files and of the table layer refer
// here. Each system answers the questions the rule asks (WatchQueries); its
// Files keeps a FileWatch and asks it before and after every write and at
// each check_unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/file_identity.h"
#include "platform/files.h"

namespace tamsk {

// The part of an open file's state that the watch records at open and
// compares later: what a system tells of it at one moment (state_of).
struct WatchedState {
  std::uint64_t size = 0;
  // The modification time, to the system's own resolution; 0 when it was
  // not asked for.
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::uint32_t links = 0;  // the names it has; 0 once the last is removed

  bool same_time(const WatchedState& other) const {
    return modified_seconds == other.modified_seconds && modified_nanoseconds == other.modified_nanoseconds;
  }
};

// The questions the watch asks of a system about the files its Files holds
// open; each system's Files answers them (the Windows answers are taken from
// HandleFacts, windows/file_facts.h).
class WatchQueries {
 public:
  // The state of `file` now, its modification time only `with_time` (on
  // Linux asking for the time makes the next write stamp a new one, which
  // costs the inode a write of its own). False when it cannot be had.
  virtual bool state_of(FileHandle file, bool with_time, WatchedState* state) = 0;
  // The identity of the file that `dos_path` leads to now; false when it
  // leads to none.
  virtual bool identity_at(const std::string& dos_path, FileIdentity* identity) = 0;
  // Whether another process holds the file open now, or maps it: 0 when
  // none does, 32 when one does, the code of a limit of the process
  // (limit_code, dos_errors.h) when the look could not be made.
  virtual int held_elsewhere(FileHandle file, const FileIdentity& identity) = 0;
  // Asked only of a file watched with a guard: true once the guard has seen
  // another open of the file (which it lets go on at once), or can no
  // longer see them. `thorough`: ask the system itself; otherwise what the
  // guard has noted, which costs nothing.
  virtual bool guard_broken(FileHandle file, bool thorough) = 0;

 protected:
  ~WatchQueries() = default;
};

class FileWatch {
 public:
  explicit FileWatch(WatchQueries& queries) : queries_(queries) {}
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches `file`, opened by open_exclusive, as `state` describes it now.
  // `guarded`: from now on the system sees every other open of the file
  // (WatchQueries::guard_broken), and nothing can change its bytes or size
  // without one; then a write needs no look at the file's state first.
  void watch(FileHandle file, const FileIdentity& identity, const WatchedState& state, bool guarded);
  // The file is closed: no longer watched.
  void forget(FileHandle file);
  bool watches(FileHandle file) const { return watched_.count(file) != 0; }

  // Before a write through `file`: 0 to go ahead, 32 when the file is known
  // to have been changed or opened elsewhere since. A file with a guard: its
  // guard's word; one without: its size and modification time against those
  // recorded, and a file left without any name counts as changed. A file
  // that is not watched: 0.
  int before_write(FileHandle file);
  // A write in pieces as one (Files::begin_whole_write): the word that
  // before_write would give outside any whole write, and until the matching
  // end_whole_write every before_write of `file` goes ahead. Whole writes
  // nest: one begun inside another is asked all the same, and the writes go
  // ahead until the outermost ends. What after_write finds meanwhile still
  // counts from then on.
  int begin_whole_write(FileHandle file);
  void end_whole_write(FileHandle file);
  // After `done` bytes were written at `offset`: the size recorded grows to
  // the end of the write, and a file without a guard is looked at again for
  // its modification time (a size other than that is a change elsewhere).
  void after_write(FileHandle file, std::uint64_t offset, std::size_t done);
  // The full check: 0 while the file is as this program left it; 32 (in use
  // elsewhere) once another program has replaced, removed, cut, grown or
  // written it since, holds it now, or has opened it since where a guard
  // sees opens. It asks the guard, looks at the size and the links (and the
  // time without a guard), at the name `dos_path` still leading to the file
  // (its identity), and for other holders (a file whose guard holds has
  // none). 6 when `file` is not watched; a limit's code when the look for
  // holders could not be made (the file is not marked then).
  int check_unchanged(FileHandle file, const std::string& dos_path);

 private:
  // What a watched file was at open, as the program's own writes have left
  // it since.
  struct Watched {
    FileIdentity identity;
    WatchedState state;
    bool guarded = false;
    bool changed = false;  // changed or opened elsewhere: stays so
    int whole_writes = 0;  // begun by begin_whole_write and not yet ended
  };

  // False (and marked changed) when `watched` is no longer as the program
  // left it: the per-write look, or with `thorough` the full look at the
  // file itself.
  bool as_left(FileHandle file, Watched& watched, bool thorough);

  WatchQueries& queries_;
  std::map<FileHandle, Watched> watched_;
};

}  // namespace tamsk
