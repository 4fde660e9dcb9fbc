// The index build (contract in index_build.h).
//
// Work block layout: two arrays with room for `capacity` 8-byte values
// each. While collecting, the first holds the keys (4 bytes each, in record
// order) and the second the collect's read buffer; the sort (index_sort.h)
// packs each key with its record number into (key, record number) pairs,
// in index order, in one of the two, and the end entry behind them (it packs
// to the greatest value, behind every record of key 0x7FFFFFFF). The tree
// writer unpacks each value into its leaf entry (record number, key, record
// number).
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
// While collecting, the sort's scratch array is free: its start holds the
// collect's read buffer, at most this many bytes, so that the buffer stays
// in the nearest caches. Reading the table in 128 KiB instead of group by
// group takes an eighth of the reads. A smaller table reads an eighth of
// itself at a time, at least kSmallestCollectRead: a page the buffer
// touches first costs about what a read does.
constexpr std::size_t kCollectReadBytes = 128 * 1024;
constexpr std::size_t kSmallestCollectRead = 32 * 1024;
// Less room than a group reads the table group by group.
constexpr std::size_t kLeastCollectRead = 16 * 1024;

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

// Collects the keys of the table's records in record order, from its
// current record on; the end pair comes after the last record.
class Collector {
 public:
  // One fill: `keys` keys of records from `first_record` on, and the end
  // pair behind them when `end_pair`.
  struct Batch {
    std::uint32_t keys = 0;
    std::uint32_t first_record = 0;
    bool end_pair = false;
    std::uint32_t elements() const { return keys + (end_pair ? 1 : 0); }
  };

  // `room`: `room_size` bytes the collect may use while it fills (none:
  // nullptr, 0).
  Collector(TableDef& table, FieldDef& key_field, std::uint8_t* room, std::size_t room_size)
      : table_(table), key_field_(key_field) {
    room_size = std::min(room_size, kCollectReadBytes);
    if (room == nullptr || room_size < kLeastCollectRead) return;
    buffer_ = room;
    buffer_size_ = room_size;
  }

  // Collects up to `capacity` elements, the keys into `keys`; none once
  // everything has been collected.
  Batch fill(std::int32_t* keys, std::uint32_t capacity) {
    Batch batch;
    batch.first_record = record_number(table_);
    while (batch.keys < capacity && !end_given_) {
      if (at_end(table_)) {
        batch.end_pair = true;
        end_given_ = true;
        break;
      }
      const std::uint32_t room = capacity - batch.keys;
      batch.keys += buffer_ != nullptr
                        ? read_keys_in_record_order(key_field_, keys + batch.keys, room, buffer_, buffer_size_)
                        : read_keys_in_record_order(key_field_, keys + batch.keys, room);
    }
    elements_ += batch.elements();
    mark_build_phase(BuildPhase::kCollect);
    return batch;
  }
  bool done() const { return end_given_; }
  std::uint64_t elements() const { return elements_; }

 private:
  TableDef& table_;
  FieldDef& key_field_;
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
    encode_leaf_entries(sorted_ + at_, n, at);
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

// The work block as two arrays of `capacity` packed pairs each: the values,
// which first hold the collected keys, and the sort's scratch.
struct PairArrays {
  std::uint64_t* values;
  std::uint64_t* scratch;
  std::uint32_t capacity;

  std::int32_t* keys() const { return reinterpret_cast<std::int32_t*>(values); }
  // The keys collected into `values`, sorted into packed pairs.
  const std::uint64_t* sort(const Collector::Batch& batch) const {
    return sort_collected_keys(keys(), batch.keys, batch.first_record, batch.end_pair, scratch, values);
  }
};

// Every pair fits: collected, sorted and written as the tree from the work
// block.
void write_from_memory(Collector& collector, const PairArrays& arrays, TreeWriter& writer, CreatedFile& index_file) {
  const Collector::Batch batch = collector.fill(arrays.keys(), arrays.capacity);
  MemorySource source(arrays.sort(batch), batch.elements());
  mark_build_phase(BuildPhase::kSort);
  writer.write(source, collector.elements());
  index_file.close();
  mark_build_phase(BuildPhase::kTreeWrite);
}

// Collects the pairs a work block's worth at a time, each sorted and
// written as one run.
void write_sorted_runs(Collector& collector, const PairArrays& arrays, RunSet& runs) {
  while (!collector.done()) {
    const Collector::Batch batch = collector.fill(arrays.keys(), arrays.capacity);
    const std::uint32_t n = batch.elements();
    if (n == 0) break;
    const std::uint64_t* sorted = arrays.sort(batch);
    mark_build_phase(BuildPhase::kSort);
    // The other array is free now: it takes the run's bytes.
    auto* out = reinterpret_cast<std::uint8_t*>(sorted == arrays.values ? arrays.scratch : arrays.values);
    const std::size_t chunk = std::size_t{arrays.capacity} * sizeof(std::uint64_t) / kEntrySize;
    Run& run = runs.create();
    RunWriter run_writer(runs, run, out, std::max<std::size_t>(chunk, 1));
    run_writer.add_sorted(sorted, n);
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
  // A file that cannot be made is left to open_index to report, but for too
  // many open files, which is its own report wherever it is met.
  const int created = platform().files->create(name, &file);
  if (created == dos::kTooManyOpenFiles) run_time_error(created);
  if (created != dos::kOk) return;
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
  // The read buffer at the start of the scratch array, sized to the table.
  const std::uint64_t table_bytes = std::uint64_t{record_count(table)} * record_length(table);
  const std::uint64_t wanted =
      std::clamp<std::uint64_t>(table_bytes / 8, kSmallestCollectRead, kCollectReadBytes);
  const std::uint64_t room = std::min<std::uint64_t>(wanted, std::uint64_t{capacity} * sizeof(std::uint64_t));
  Collector collector(table, *def.key_field, reinterpret_cast<std::uint8_t*>(arrays.scratch),
                      static_cast<std::size_t>(room));
  if (std::uint64_t{record_count(table)} + 1 <= capacity) {
    write_from_memory(collector, arrays, writer, index_file);
  } else {
    write_through_runs(collector, arrays, work, writer, index_file);
  }
}

}  // namespace tamsk
