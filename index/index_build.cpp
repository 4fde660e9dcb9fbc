// The index build (contract in index_build.h).
//
// Work block layout while collecting: two arrays of 8-byte values, one
// packed (key, record number) pair each (index_sort.h), the second one
// scratch for the sort. Records are collected in record order, so a stable
// sort of the values by key alone yields the index order (key, then record
// number); the end entry is collected last and packs to the greatest value,
// so it stays behind every record of key 0x7FFFFFFF. The tree writer unpacks
// each value into its leaf entry (record number, key, record number).
//
// When the elements do not fit, each filled array is sorted and written as a
// run (index_runs.h); the runs are then merged with one read buffer each,
// straight into the tree writer (tree_writer.h). More than kMergeFanIn runs
// are first merged in groups into longer runs.
#include <algorithm>
#include <string>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/index_runs.h"
#include "index/index_sort.h"
#include "index/tree_writer.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tamsk {

namespace {

constexpr std::size_t kElementBytes = 2 * sizeof(std::uint64_t);
// Keys read from the table at a time while collecting: 4 KB on the stack,
// enough that each call into the table costs little per key.
constexpr std::uint32_t kKeyChunk = 1024;
// While collecting, the sort's scratch array is free: the part of it that
// the sort will use anyway holds the collect's read buffer (four fifths)
// and its keys (one fifth), at most this many bytes, so that the buffer
// stays in the nearest caches. Reading the table in 128 KiB instead of
// group by group takes an eighth of the reads and copies.
constexpr std::size_t kCollectRoom = 160 * 1024;
// Less room than this reads the table group by group.
constexpr std::size_t kLeastCollectRoom = 20 * 1024;

BuildPhaseMark phase_mark = nullptr;

// The work block, given back when the build ends.
class WorkBlock {
 public:
  WorkBlock() {
    std::size_t size = 0;
    bytes_ = static_cast<std::uint8_t*>(memory_pool().allocate_largest(kBuildKeepFree, &size));
    size_ = size;
  }
  ~WorkBlock() {
    if (bytes_ != nullptr && process_state().pool != nullptr) memory_pool().release(bytes_);
  }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;

  std::uint8_t* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Collects elements from the table's current record on into the arrays;
// at most `capacity`. The end entry comes after the last record.
class Collector {
 public:
  // `room`: `room_size` bytes the collect may use while it fills (none:
  // nullptr, 0).
  Collector(TableDef& table, FieldDef& key_field, std::uint8_t* room, std::size_t room_size)
      : table_(table), key_field_(key_field) {
    room_size = std::min(room_size, kCollectRoom);
    if (room == nullptr || room_size < kLeastCollectRoom) return;
    const std::size_t key_bytes = room_size / 5 / sizeof(std::uint64_t) * sizeof(std::uint64_t);
    keys_ = reinterpret_cast<std::int32_t*>(room);
    key_room_ = static_cast<std::uint32_t>(key_bytes / sizeof(std::int32_t));
    buffer_ = room + key_bytes;
    buffer_size_ = room_size - key_bytes;
  }

  // Returns the number collected; 0 once everything has been collected.
  std::uint32_t fill(std::uint64_t* values, std::uint32_t capacity) {
    std::uint32_t n = 0;
    std::int32_t stack_keys[kKeyChunk];
    while (n < capacity && !end_given_) {
      if (at_end(table_)) {
        values[n++] = pack_pair(kEndPair);
        end_given_ = true;
        break;
      }
      const std::uint32_t first = record_number(table_);
      std::int32_t* keys = stack_keys;
      std::uint32_t got = 0;
      if (buffer_ != nullptr) {
        keys = keys_;
        got = read_keys_in_record_order(key_field_, keys, std::min(capacity - n, key_room_), buffer_, buffer_size_);
      } else {
        got = read_keys_in_record_order(key_field_, keys, std::min(capacity - n, kKeyChunk));
      }
      for (std::uint32_t i = 0; i < got; ++i) values[n++] = pack_pair(KeyPair{keys[i], first + i});
    }
    elements_ += n;
    mark_build_phase(BuildPhase::kCollect);
    return n;
  }
  bool done() const { return end_given_; }
  std::uint64_t elements() const { return elements_; }

 private:
  TableDef& table_;
  FieldDef& key_field_;
  std::int32_t* keys_ = nullptr;
  std::uint32_t key_room_ = 0;
  std::uint8_t* buffer_ = nullptr;
  std::size_t buffer_size_ = 0;
  bool end_given_ = false;
  std::uint64_t elements_ = 0;
};

class MemorySource final : public EntrySource {
 public:
  MemorySource(const std::uint64_t* sorted, std::uint32_t n) : sorted_(sorted), n_(n) {}
  bool has_more() override { return at_ < n_; }
  IndexEntry next() override { return leaf_entry(unpack_pair(sorted_[at_++])); }
  std::size_t take(std::uint8_t* at, std::size_t max) override {
    const std::size_t n = std::min<std::size_t>(max, n_ - at_);
    for (std::size_t i = 0; i < n; ++i, at += kEntrySize) {
      encode_entry(at, leaf_entry(unpack_pair(sorted_[at_ + i])));
    }
    at_ += static_cast<std::uint32_t>(n);
    return n;
  }

 private:
  const std::uint64_t* sorted_;
  std::uint32_t n_;
  std::uint32_t at_ = 0;
};

// Puts back the current table when the build ends.
class CurrentTableKeeper {
 public:
  explicit CurrentTableKeeper(TableDef& table) : previous_(current_table()) { set_current_table(&table); }
  ~CurrentTableKeeper() { set_current_table(previous_); }
  CurrentTableKeeper(const CurrentTableKeeper&) = delete;
  CurrentTableKeeper& operator=(const CurrentTableKeeper&) = delete;

 private:
  TableDef* previous_;
};

// The index file, closed when the build ends; the close of a complete file is
// checked, since its pages may not have reached the disk otherwise.
class CreatedFile : public ScopedFile {
 public:
  using ScopedFile::ScopedFile;
  void close() { checked_call(platform().files->close(release())); }
};

// The work block as two arrays of `capacity` packed pairs each: the values
// and the sort's scratch.
struct PairArrays {
  std::uint64_t* values;
  std::uint64_t* scratch;
  std::uint32_t capacity;
};

// Every pair fits: collected, sorted and written as the tree from the work
// block.
void write_from_memory(Collector& collector, const PairArrays& arrays, TreeWriter& writer, CreatedFile& index_file) {
  const std::uint32_t n = collector.fill(arrays.values, arrays.capacity);
  MemorySource source(sort_packed_pairs(arrays.values, arrays.scratch, n), n);
  mark_build_phase(BuildPhase::kSort);
  writer.write(source, collector.elements());
  index_file.close();
  mark_build_phase(BuildPhase::kTreeWrite);
}

// Collects the pairs a work block's worth at a time, each sorted and
// written as one run.
void write_sorted_runs(Collector& collector, const PairArrays& arrays, RunSet& runs) {
  while (!collector.done()) {
    const std::uint32_t n = collector.fill(arrays.values, arrays.capacity);
    if (n == 0) break;
    const std::uint64_t* sorted = sort_packed_pairs(arrays.values, arrays.scratch, n);
    mark_build_phase(BuildPhase::kSort);
    // The other array is free now: it takes the run's bytes.
    auto* out = reinterpret_cast<std::uint8_t*>(sorted == arrays.values ? arrays.scratch : arrays.values);
    const std::size_t chunk = std::size_t{arrays.capacity} * sizeof(std::uint64_t) / kEntrySize;
    Run& run = runs.create();
    RunWriter run_writer(runs, run, out, std::max<std::size_t>(chunk, 1));
    for (std::uint32_t i = 0; i < n; ++i) run_writer.add(leaf_entry(unpack_pair(sorted[i])));
    run_writer.write_out();
    mark_build_phase(BuildPhase::kRuns);
  }
}

// The pairs do not fit: written as sorted runs, merged kMergeFanIn at a time
// while more remain, and the merge of the rest written as the tree.
void write_through_runs(Collector& collector, const PairArrays& arrays, const WorkBlock& work, TreeWriter& writer,
                        CreatedFile& index_file) {
  RunSet runs;
  write_sorted_runs(collector, arrays, runs);
  while (runs.runs().size() > kMergeFanIn) {
    merge_runs(runs, 0, kMergeFanIn, work.bytes(), work.size());
    mark_build_phase(BuildPhase::kRuns);
  }
  const std::size_t count = runs.runs().size();
  MergeSource source(runs, runs.runs(), work.bytes(), std::max<std::size_t>(1, work.size() / kEntrySize / count),
                     BuildPhase::kTreeWrite);
  writer.write(source, collector.elements());
  index_file.close();
  mark_build_phase(BuildPhase::kTreeWrite);
  runs.drop(0, count);
  mark_build_phase(BuildPhase::kRuns);
}

}  // namespace

void build_index(TableDef& table, IndexDef& def, int unique) {
  flush_record(table);
  std::string name = def.file_name;
  if (name.find('.') == std::string::npos) name += ".fdx";
  FileHandle file = kNoFile;
  if (platform().files->create(name, &file) != dos::kOk) return;
  CreatedFile index_file(file);

  set_order(table, 0);
  CurrentTableKeeper keeper(table);
  // Every record gets an entry: the walk starts at record 1.
  go_top(table);
  WorkBlock work;
  TreeWriter writer(index_file.get(), unique);

  const std::uint64_t capacity64 = work.size() / kElementBytes;
  const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity64, 0xFFFFFFFEu));
  if (capacity < 2) {
    run_time_error(err::kNoMemory);
    return;
  }
  auto* values = reinterpret_cast<std::uint64_t*>(work.bytes());
  const PairArrays arrays{values, values + capacity, capacity};
  // The part of the scratch array that the sort touches.
  const std::uint64_t sorted = std::min<std::uint64_t>(std::uint64_t{record_count(table)} + 1, capacity);
  Collector collector(table, *def.key_field, reinterpret_cast<std::uint8_t*>(arrays.scratch),
                      static_cast<std::size_t>(sorted * sizeof(std::uint64_t)));
  if (std::uint64_t{record_count(table)} + 1 <= capacity) {
    write_from_memory(collector, arrays, writer, index_file);
  } else {
    write_through_runs(collector, arrays, work, writer, index_file);
  }
}

void mark_build_phase(BuildPhase phase) {
  if (phase_mark != nullptr) phase_mark(phase);
}

void set_build_phase_mark(BuildPhaseMark mark) { phase_mark = mark; }

}  // namespace tamsk
