// The sorted runs of the index build, for pairs that do not fit its work
// block: every run in one nameless file, written through a buffer, and the
// merge of runs through one read buffer each, smallest head first. The build
// (index_build.cpp) writes the runs and merges them down to a few; the last
// merge feeds the tree writer (tree_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/build_phase.h"
#include "index/tree_writer.h"
#include "platform/files.h"

namespace tamsk {

// The most runs merged at once; more runs are merged in several passes. The
// smallest head is found by looking at every head, one compare per run for
// each entry, and each run's read buffer is 1/(runs + 1) of the work block:
// 50 keeps both small, and with the default pool one pass still merges the
// runs of a table of about 200 million rows.
inline constexpr std::size_t kMergeFanIn = 50;

// The most bytes of a run written with one call. A write of many
// megabytes into the file system's cache took several times as long a byte
// as the same bytes in pieces of this size.
inline constexpr std::size_t kRunWritePiece = std::size_t{512} << 10;

// One sorted run: `entries` leaf entries of kEntrySize bytes each, from
// `offset` of the build's run file on.
struct Run {
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
  std::uint64_t bytes() const { return entries * kEntrySize; }
};

// The runs of one build, all in one nameless file, each at its own offset:
// the file has no name that anyone could open, swap or leave behind, and it
// is the build's only file besides the index, however many runs there are.
// It is made at the first run and closed, and with that gone, when the set
// goes; a merged run's bytes are given back to the file system as soon as
// the merge is done.
class RunSet {
 public:
  RunSet() = default;
  RunSet(const RunSet&) = delete;
  RunSet& operator=(const RunSet&) = delete;
  ~RunSet();

  // A new empty run behind every byte written so far.
  Run& create();
  // Appends `n` bytes of entries to `run`, the run written last, in writes
  // of at most kRunWritePiece bytes. A failed write is its DOS code, a short
  // one 294; the run then stays as it was.
  void append(Run& run, const std::uint8_t* bytes, std::size_t n);
  // Reads up to `n` bytes of `run` from `position` (bytes into the run) on,
  // never past the run's end; the count read. A failed read is its DOS code.
  std::size_t read(const Run& run, std::uint64_t position, std::uint8_t* bytes, std::size_t n);
  // Forgets runs [first, first + count), giving their bytes back.
  void drop(std::size_t first, std::size_t count);
  std::vector<Run>& runs() { return runs_; }

 private:
  FileHandle file_ = kNoFile;
  std::uint64_t end_ = 0;  // the end of the bytes written
  std::vector<Run> runs_;
};

// Writes entries to a run through a buffer.
class RunWriter {
 public:
  RunWriter(RunSet& set, Run& run, std::uint8_t* buffer, std::size_t buffer_entries)
      : set_(set), run_(run), buffer_(buffer), capacity_(buffer_entries) {}
  void add(const IndexEntry& entry) {
    encode_entry(buffer_ + count_ * kEntrySize, entry);
    if (++count_ == capacity_) write_out();
  }
  // Adds the leaf entries of the packed pairs sorted[0 .. n) (index_sort.h).
  void add_sorted(const std::uint64_t* sorted, std::size_t n);
  // Appends what the buffer holds to the run.
  void write_out();

 private:
  RunSet& set_;
  Run& run_;
  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

// Merges runs (at most kMergeFanIn) through one read buffer each, smallest
// head first. The heads are few: the smallest is found by looking at each.
class MergeSource final : public EntrySource {
 public:
  // Each run's buffer holds `buffer_entries` entries, one after another from
  // `buffers` on. `consumer`: the part of the build that takes the merged
  // entries, to which the time between two refills belongs.
  MergeSource(RunSet& set, std::vector<Run> runs, std::uint8_t* buffers, std::size_t buffer_entries,
              BuildPhase consumer);

  bool has_more() override { return !active_.empty(); }
  IndexEntry next() override;
  std::size_t take(std::uint8_t* at, std::size_t max) override;

 private:
  struct Head {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    std::size_t at = 0;
    std::uint64_t position = 0;  // bytes of the run read so far
    std::uint64_t packed = 0;    // the pair at `at`, packed
  };

  bool refill(std::size_t i);
  // Moves the head of active_[slot] on, refilling its buffer when it is
  // empty; an exhausted run leaves the active ones (their order does not
  // matter).
  void advance(std::size_t slot);

  RunSet& set_;
  std::vector<Run> runs_;
  std::vector<Head> heads_;
  BuildPhase consumer_;
  std::vector<std::size_t> active_;  // runs not yet exhausted
  std::vector<std::uint64_t> keys_;  // the packed head of each of them
};

// Merges runs [first, first + count) of `set` into one new run at its end,
// through the `work_size` bytes at `work`, and drops them.
void merge_runs(RunSet& set, std::size_t first, std::size_t count, std::uint8_t* work, std::size_t work_size);

}  // namespace tamsk
