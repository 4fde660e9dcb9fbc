// The states a power loss can leave of a directory that a run was writing:
// the run's disk operations recorded with their bytes (DiskLog), then, for a
// crash after any of them, the files as the disk may hold them (CrashStates).
//
// The model: a file's 4096-byte pages reach the disk independently of each
// other, each as the last write before its write-back left it, or not at all,
// until the file is synced; a sync puts every page written before it on the
// disk. A name operation (erase, create) reaches the disk or not,
// independently of the data writes around it, until its directory is synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/terminal.h"

namespace tamsk::testing {

struct DiskOperation {
  enum class Kind { kWrite, kSync, kSyncDirectory, kErase, kCreate, kShuttingDown };
  Kind kind;
  std::string path;  // relative to the run's directory, '/' for '\'
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;  // kWrite
};

// A Files decorator that records every write with its bytes, every sync and
// every name operation, in order, and passes each call on but the syncs:
// those are only recorded, since the states are built from the record and
// the disk under the test need not keep anything across a power loss.
class DiskLog : public Files {
 public:
  explicit DiskLog(Files& inner) : inner_(inner) {}

  const std::vector<DiskOperation>& operations() const { return operations_; }
  void clear() { operations_.clear(); }
  // Notes the moment the run says "Shutting Down!".
  void mark_shutting_down() { operations_.push_back({DiskOperation::Kind::kShuttingDown, "", 0, {}}); }

  int open_exclusive(const std::string& path, FileHandle* file) override;
  // Nothing is written through it: not a disk operation to note.
  int open_for_reading(const std::string& path, FileHandle* file) override {
    return inner_.open_for_reading(path, file);
  }
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override { return inner_.create_nameless(file); }
  int make_private_directory(std::string* directory) override { return inner_.make_private_directory(directory); }
  void remove_private_directory() override { inner_.remove_private_directory(); }
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override {
    return inner_.read_at(file, offset, buffer, n, got);
  }
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override { return inner_.begin_whole_write(file); }
  void end_whole_write(FileHandle file) override { inner_.end_whole_write(file); }
  int check_write_limit(FileHandle file, std::uint64_t end) override { return inner_.check_write_limit(file, end); }
  int file_size(FileHandle file, std::uint64_t* size) override { return inner_.file_size(file, size); }
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    inner_.release_range(file, offset, length);
  }
  int check_unchanged(FileHandle file, const std::string& path) override {
    return inner_.check_unchanged(file, path);
  }
  int sync(FileHandle file) override;
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override { return inner_.regular_file_exists(path); }
  Date today() override { return inner_.today(); }

 private:
  Files& inner_;
  std::vector<DiskOperation> operations_;
  std::map<FileHandle, std::string> paths_;
};

// A console that passes its text on and marks the log where the text says
// "Shutting Down!".
class MarkingConsole : public ConsoleOutput {
 public:
  MarkingConsole(ConsoleOutput& inner, DiskLog& log) : inner_(inner), log_(log) {}
  void write(const char* bytes, std::size_t n) override;

 private:
  ConsoleOutput& inner_;
  DiskLog& log_;
};

// The files of a directory by their paths relative to it; a file that is
// not there is not in the map.
using DirectoryFiles = std::map<std::string, std::vector<std::uint8_t>>;

// Reads every regular file below the current directory.
DirectoryFiles read_directory();
// Makes the current directory hold exactly `files` (sub-directories as their
// paths need).
void write_directory(const DirectoryFiles& files);

class CrashStates {
 public:
  // `before`: the directory as the run found it; `operations`: the run's;
  // `scratch`: files whose bytes no later run reads (the temporary indexes,
  // made anew by every run): of those only the names are followed, and a
  // state holds them empty.
  CrashStates(DirectoryFiles before, std::vector<DiskOperation> operations, std::vector<std::string> scratch);
  ~CrashStates();

  std::size_t operation_count() const { return operations_.size(); }

  // A state that a power loss after the first `done` operations can leave.
  // For each page written since its file's last sync, `choose(n)` picks one
  // of n states: 0 lost, i the page as the i-th of those writes left it;
  // for each name operation since its directory's last sync, 0 lost, 1
  // made. REQUIRES: choose(n) < n.
  DirectoryFiles state_after(std::size_t done, const std::function<std::size_t(std::size_t)>& choose) const;

  // Gives `visit` each state of a power loss after the first `done`
  // operations that tears one write spanning disk pages at one of its
  // boundaries: the pages on one side as that write left them, on the other
  // as they were before it, every other page and name as the run left it.
  // Two for each boundary of each such write since its file's last sync
  // that changed bytes on both sides of it; none for the scratch files.
  // Stops when `visit` returns false. Returns how many it gave.
  int for_each_torn_state(std::size_t done, const std::function<bool(const DirectoryFiles&)>& visit) const;

  // What the run had written, erased or made before it said "Shutting
  // Down!" and not yet synced (the scratch files aside); empty when
  // everything had reached the disk.
  std::vector<std::string> unsynced_at_shutting_down() const;

  // The disk after some of the operations (crash_states.cpp).
  struct Disk;

 private:
  // The disk after the first `done` operations: built on from the one asked
  // for last when `done` is not before it, so that states asked for in
  // order of `done` cost one pass over the operations.
  const Disk& disk_after(std::size_t done) const;

  DirectoryFiles before_;
  std::vector<DiskOperation> operations_;
  std::vector<std::string> scratch_;
  mutable std::unique_ptr<Disk> disk_;
  mutable std::size_t disk_done_ = 0;
};

}  // namespace tamsk::testing
