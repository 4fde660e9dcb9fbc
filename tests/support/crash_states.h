// The states a power loss can leave of a directory that a run was writing:
// the run's disk operations taken from its record of file calls
// (call_recorder.h, with the written bytes kept), then, for a crash after
// any of them, the files as the disk may hold them (CrashStates).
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/forwarding_files.h"
#include "platform/terminal.h"
#include "tests/support/call_recorder.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {

struct DiskOperation {
  enum class Kind { kWrite, kSync, kSyncDirectory, kErase, kCreate, kShuttingDown };
  Kind kind;
  std::string path;  // relative to the run's directory, '/' for '\'
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;  // kWrite
};

// The disk operations of a run recorded by a CallRecorder that kept the
// written bytes, in order: every write that wrote bytes to a named file,
// every sync of one and of a directory, every create and erase that
// succeeded; and kShuttingDown before the call at `shutting_down_at`, when
// given (the moment the run said "Shutting Down!"). The nameless files and
// the private directory are no part of the directory.
std::vector<DiskOperation> disk_operations(const std::vector<RecordedCall>& calls,
                                           std::optional<std::size_t> shutting_down_at);

// Passes every call on but the syncs, which succeed at once: the run whose
// crash states are built from its record needs a disk that keeps nothing
// across a power loss.
class SyncsPassedOver : public ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  int sync(FileHandle) override { return dos::kOk; }
  int sync_directory(const std::string&) override { return dos::kOk; }
};

// A console that passes its text on and notes how many calls `recorder`
// had recorded when the text first said "Shutting Down!".
class MarkingConsole : public ConsoleOutput {
 public:
  MarkingConsole(ConsoleOutput& inner, const CallRecorder& recorder) : inner_(inner), recorder_(recorder) {}
  void write(const char* bytes, std::size_t n) override;

  std::optional<std::size_t> shutting_down_at;

 private:
  ConsoleOutput& inner_;
  const CallRecorder& recorder_;
};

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
