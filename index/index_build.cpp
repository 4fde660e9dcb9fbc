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
// run into one nameless run file; the runs are then merged with one read
// buffer each. More than kMergeFanIn runs are first merged in groups into
// longer runs, appended to the same file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/index_sort.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tamsk {

int tree_height(std::uint64_t elements) {
  int h = 2;
  std::uint64_t reach = std::uint64_t{kPageCapacity} * kPageCapacity;
  while (reach < elements) {
    ++h;
    reach *= kPageCapacity;  // stops long before overflow: elements < 2^33
  }
  return h;
}

namespace {

constexpr std::size_t kElementBytes = 2 * sizeof(std::uint64_t);
// Keys read from the table at a time while collecting: 4 KB on the stack,
// enough that each call into the table costs little per key.
constexpr std::uint32_t kKeyChunk = 1024;

BuildPhaseMark phase_mark = nullptr;

void mark(BuildPhase phase) {
  if (phase_mark != nullptr) phase_mark(phase);
}

// The sequence of sorted leaf entries that the tree writer consumes.
class EntrySource {
 public:
  virtual bool has_more() = 0;
  virtual IndexEntry next() = 0;
  // Encodes up to `max` next entries one after another at `at`; how many.
  virtual std::size_t take(std::uint8_t* at, std::size_t max) {
    std::size_t n = 0;
    for (; n < max && has_more(); ++n, at += kEntrySize) encode_entry(at, next());
    return n;
  }

 protected:
  ~EntrySource() = default;
};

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
  Collector(TableDef& table, FieldDef& key_field) : table_(table), key_field_(key_field) {}

  // Returns the number collected; 0 once everything has been collected.
  std::uint32_t fill(std::uint64_t* values, std::uint32_t capacity) {
    std::uint32_t n = 0;
    std::int32_t keys[kKeyChunk];
    while (n < capacity && !end_given_) {
      if (at_end(table_)) {
        values[n++] = pack_pair(kEndPair);
        end_given_ = true;
        break;
      }
      const std::uint32_t first = record_number(table_);
      const std::uint32_t got =
          read_keys_in_record_order(key_field_, keys, std::min(capacity - n, kKeyChunk));
      for (std::uint32_t i = 0; i < got; ++i) values[n++] = pack_pair(KeyPair{keys[i], first + i});
    }
    elements_ += n;
    mark(BuildPhase::kCollect);
    return n;
  }
  bool done() const { return end_given_; }
  std::uint64_t elements() const { return elements_; }

 private:
  TableDef& table_;
  FieldDef& key_field_;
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
// It is made at the first run and closed, and with that gone, when the build
// ends; a merged run's bytes are given back to the file system as soon as
// the merge is done.
class RunSet {
 public:
  RunSet() = default;
  RunSet(const RunSet&) = delete;
  RunSet& operator=(const RunSet&) = delete;
  ~RunSet() {
    if (file_ != kNoFile) platform().files->close(file_);
  }

  // A new empty run behind every byte written so far.
  Run& create() {
    if (file_ == kNoFile) checked_call(platform().files->create_nameless(&file_));
    runs_.push_back(Run{end_, 0});
    return runs_.back();
  }

  // Appends `n` bytes of entries to `run`, the run written last.
  void append(Run& run, const std::uint8_t* bytes, std::size_t n) {
    const std::uint64_t at = run.offset + run.bytes();
    if (!write_whole(file_, at, bytes, n)) return;
    run.entries += n / kEntrySize;
    end_ = std::max(end_, at + n);
  }

  // Reads up to `n` bytes of `run` from `position` (bytes into the run) on,
  // never past the run's end; the count read.
  std::size_t read(const Run& run, std::uint64_t position, std::uint8_t* bytes, std::size_t n) {
    if (position >= run.bytes()) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, run.bytes() - position));
    std::size_t got = 0;
    if (!checked_call(platform().files->read_at(file_, run.offset + position, bytes, n, &got))) return 0;
    return got;
  }

  // Forgets runs [first, first + count), giving their bytes back.
  void drop(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      platform().files->release_range(file_, runs_[i].offset, runs_[i].bytes());
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  }
  std::vector<Run>& runs() { return runs_; }

 private:
  FileHandle file_ = kNoFile;
  std::uint64_t end_ = 0;  // the end of the bytes written
  std::vector<Run> runs_;
};

// Merges runs through one read buffer each, smallest head first. The heads
// are few (at most kMergeFanIn): the smallest is found by looking at each.
class MergeSource final : public EntrySource {
 public:
  // `consumer`: the part of the build that takes the merged entries.
  MergeSource(RunSet& set, std::vector<Run> runs, std::uint8_t* buffers, std::size_t buffer_entries,
              BuildPhase consumer)
      : set_(set), runs_(std::move(runs)), heads_(runs_.size()), consumer_(consumer) {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      heads_[i].buffer = buffers + i * buffer_entries * kEntrySize;
      heads_[i].capacity = buffer_entries;
      if (refill(i)) {
        active_.push_back(i);
        keys_.push_back(heads_[i].packed);
      }
    }
  }

  bool has_more() override { return !active_.empty(); }
  IndexEntry next() override {
    const std::size_t slot = smallest();
    const Head& head = heads_[active_[slot]];
    const IndexEntry entry = decode_entry(head.buffer + head.at * kEntrySize);
    advance(slot);
    return entry;
  }
  // The run files hold the entries as a leaf holds them: they are copied.
  // The heads' keys and places are held in locals while a buffer lasts (the
  // copies into the page could otherwise change them, as far as the compiler
  // knows).
  std::size_t take(std::uint8_t* at, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !active_.empty()) {
      const std::size_t runs = active_.size();
      std::uint64_t keys[kMergeFanIn];
      const std::uint8_t* next[kMergeFanIn];
      const std::uint8_t* ends[kMergeFanIn];
      for (std::size_t slot = 0; slot < runs; ++slot) {
        const Head& head = heads_[active_[slot]];
        keys[slot] = keys_[slot];
        next[slot] = head.buffer + head.at * kEntrySize;
        ends[slot] = head.buffer + head.count * kEntrySize;
      }
      std::size_t slot = 0;
      for (; n < max; ++n, at += kEntrySize) {
        slot = 0;
        std::uint64_t best = keys[0];
        for (std::size_t s = 1; s < runs; ++s) {
          const bool smaller = keys[s] < best;
          slot = smaller ? s : slot;
          best = smaller ? keys[s] : best;
        }
        std::memcpy(at, next[slot], kEntrySize);
        next[slot] += kEntrySize;
        if (next[slot] == ends[slot]) break;
        keys[slot] = packed_of(next[slot]);
      }
      // Back into the heads; the run whose buffer ran out is refilled.
      for (std::size_t s = 0; s < runs; ++s) {
        Head& head = heads_[active_[s]];
        head.at = static_cast<std::size_t>(next[s] - head.buffer) / kEntrySize;
        keys_[s] = keys[s];
        head.packed = keys[s];
      }
      if (n < max) {
        ++n;
        at += kEntrySize;
        // The buffer of `slot` is used up: its head is at its count.
        Head& head = heads_[active_[slot]];
        head.at = head.count - 1;
        advance(slot);
      }
    }
    return n;
  }

 private:
  struct Head {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    std::size_t at = 0;
    std::uint64_t position = 0;  // bytes of the run read so far
    std::uint64_t packed = 0;    // the pair at `at`, packed
  };

  bool refill(std::size_t i) {
    Head& head = heads_[i];
    mark(consumer_);
    const std::size_t got = set_.read(runs_[i], head.position, head.buffer, head.capacity * kEntrySize);
    mark(BuildPhase::kRuns);
    head.count = got / kEntrySize;
    head.at = 0;
    head.position += head.count * kEntrySize;
    if (head.count == 0) return false;
    head.packed = packed_at(head);
    return true;
  }

  static std::uint64_t packed_of(const std::uint8_t* entry) {
    return pack_pair(KeyPair{decode_i32(entry + kEntryKeyOffset), decode_u32(entry + kEntryRecordOffset)});
  }
  static std::uint64_t packed_at(const Head& head) { return packed_of(head.buffer + head.at * kEntrySize); }

  // The place in active_ of the run whose head is smallest, chosen without
  // branches on the keys (which run wins is as good as random). Every pair
  // is in one run only, so there are no ties.
  std::size_t smallest() const {
    std::size_t best = 0;
    std::uint64_t best_key = keys_[0];
    for (std::size_t slot = 1; slot < keys_.size(); ++slot) {
      const bool smaller = keys_[slot] < best_key;
      best = smaller ? slot : best;
      best_key = smaller ? keys_[slot] : best_key;
    }
    return best;
  }

  // Moves the head of active_[slot] on, refilling its buffer when it is
  // empty; an exhausted run leaves the active ones (their order does not
  // matter).
  void advance(std::size_t slot) {
    const std::size_t i = active_[slot];
    Head& head = heads_[i];
    if (++head.at < head.count) {
      head.packed = packed_at(head);
    } else if (!refill(i)) {
      active_[slot] = active_.back();
      active_.pop_back();
      keys_[slot] = keys_.back();
      keys_.pop_back();
      return;
    }
    keys_[slot] = head.packed;
  }

  RunSet& set_;
  std::vector<Run> runs_;
  std::vector<Head> heads_;
  BuildPhase consumer_;
  std::vector<std::size_t> active_;  // runs not yet exhausted
  std::vector<std::uint64_t> keys_;  // the packed head of each of them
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
  void write_out() {
    if (count_ == 0) return;
    set_.append(run_, buffer_, count_ * kEntrySize);
    count_ = 0;
  }

 private:
  RunSet& set_;
  Run& run_;
  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

// Writes the tree bottom-up into the created index file.
class TreeWriter {
 public:
  TreeWriter(FileHandle file, int unique) : file_(file) { header_.unique = unique != 0 ? 1 : 0; }

  void write_header() {
    std::vector<std::uint8_t> page(kPageSize, 0);
    encode_header(page.data(), header_);
    write_page(0, page.data());
  }

  void write(EntrySource& source, std::uint64_t elements) {
    write_header();
    next_offset_ = kPageSize;
    levels_.assign(static_cast<std::size_t>(tree_height(elements)), std::vector<std::uint8_t>(kPageSize));
    header_.root = fill(static_cast<int>(levels_.size()), source).first;
    write_header();
  }

 private:
  // Fills a page of `level` (1: leaf) while entries remain and writes it;
  // its offset and last entry. Every byte after the entries is zero.
  std::pair<std::uint32_t, KeyPair> fill(int level, EntrySource& source) {
    std::uint8_t* bytes = levels_[static_cast<std::size_t>(level - 1)].data();
    std::memset(bytes, 0, kPageEntriesOffset);
    PageView page(bytes);
    page.set_kind(level == 1 ? kLeafPage : kBranchPage);
    std::uint16_t count = 0;
    if (level == 1) {
      count = static_cast<std::uint16_t>(source.take(page.entry_bytes(1), kPageCapacity));
    } else {
      while (count < kPageCapacity && source.has_more()) {
        const auto [child, last] = fill(level - 1, source);
        page.set_entry(++count, branch_entry(child, last));
      }
    }
    std::memset(page.entry_bytes(count + 1u), 0, kPageSize - kPageEntriesOffset - count * kEntrySize);
    page.set_count(count);
    const std::uint32_t offset = next_offset_;
    next_offset_ += kPageSize;
    write_page(offset, bytes);
    return {offset, page.pair_of(count)};
  }

  void write_page(std::uint32_t offset, const std::uint8_t* bytes) { write_whole(file_, offset, bytes, kPageSize); }

  FileHandle file_;
  IndexHeader header_;
  std::vector<std::vector<std::uint8_t>> levels_;
  std::uint32_t next_offset_ = kPageSize;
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
// Merges runs [first, first + count) into one new run at the end of the set.
void merge_runs(RunSet& set, std::size_t first, std::size_t count, std::uint8_t* work,
                std::size_t work_size) {
  const std::size_t buffer_entries = std::max<std::size_t>(1, work_size / kEntrySize / (count + 1));
  std::vector<Run> inputs(set.runs().begin() + static_cast<std::ptrdiff_t>(first),
                          set.runs().begin() + static_cast<std::ptrdiff_t>(first + count));
  set.create();
  MergeSource source(set, std::move(inputs), work, buffer_entries, BuildPhase::kRuns);
  RunWriter writer(set, set.runs().back(), work + count * buffer_entries * kEntrySize, buffer_entries);
  while (source.has_more()) writer.add(source.next());
  writer.write_out();
  set.drop(first, count);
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
  Collector collector(table, *def.key_field);

  const std::uint64_t capacity64 = work.size() / kElementBytes;
  const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity64, 0xFFFFFFFEu));
  if (capacity < 2) {
    run_time_error(err::kNoMemory);
    return;
  }
  auto* values = reinterpret_cast<std::uint64_t*>(work.bytes());
  std::uint64_t* scratch = values + capacity;

  if (std::uint64_t{record_count(table)} + 1 <= capacity) {
    const std::uint32_t n = collector.fill(values, capacity);
    MemorySource source(sort_packed_pairs(values, scratch, n), n);
    mark(BuildPhase::kSort);
    writer.write(source, collector.elements());
    index_file.close();
    mark(BuildPhase::kTreeWrite);
    return;
  }

  RunSet runs;
  while (!collector.done()) {
    const std::uint32_t n = collector.fill(values, capacity);
    if (n == 0) break;
    const std::uint64_t* sorted = sort_packed_pairs(values, scratch, n);
    mark(BuildPhase::kSort);
    // The other array is free now: it takes the run's bytes.
    auto* out = reinterpret_cast<std::uint8_t*>(sorted == values ? scratch : values);
    const std::size_t chunk = std::size_t{capacity} * sizeof(std::uint64_t) / kEntrySize;
    Run& run = runs.create();
    RunWriter run_writer(runs, run, out, std::max<std::size_t>(chunk, 1));
    for (std::uint32_t i = 0; i < n; ++i) run_writer.add(leaf_entry(unpack_pair(sorted[i])));
    run_writer.write_out();
    mark(BuildPhase::kRuns);
  }
  while (runs.runs().size() > kMergeFanIn) {
    merge_runs(runs, 0, kMergeFanIn, work.bytes(), work.size());
    mark(BuildPhase::kRuns);
  }
  const std::size_t count = runs.runs().size();
  MergeSource source(runs, runs.runs(), work.bytes(),
                     std::max<std::size_t>(1, work.size() / kEntrySize / count),
                     BuildPhase::kTreeWrite);
  writer.write(source, collector.elements());
  index_file.close();
  mark(BuildPhase::kTreeWrite);
  runs.drop(0, count);
  mark(BuildPhase::kRuns);
}

void set_build_phase_mark(BuildPhaseMark mark) { phase_mark = mark; }

}  // namespace tamsk
