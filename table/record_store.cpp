// Group cache and one-record buffer of an open table, over the memory pool.
#include "table/record_store.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/ending_held.h"
#include "platform/platform.h"
#include "table/dbf_header.h"
#include "table/torn_write.h"

namespace tamsk {
namespace {

// Ends a whole write (Files::begin_whole_write) when it goes out of scope:
// after its last piece, or on the way out of a failed one.
class WholeWrite {
 public:
  WholeWrite(Files& files, FileHandle file) : files_(files), file_(file) {}
  ~WholeWrite() { files_.end_whole_write(file_); }
  WholeWrite(const WholeWrite&) = delete;
  WholeWrite& operator=(const WholeWrite&) = delete;

 private:
  Files& files_;
  FileHandle file_;
};

}  // namespace

// One cached group in its pool cache block.
struct RecordStore::GroupBlock {
  std::uint32_t first_record;
  std::uint16_t changed;  // 1 once a record of the group is changed, until written back
  std::uint8_t records[dbf::kGroupBytes];
};

// Rows written in pieces whose later pieces wait for a sync (write_record),
// as one act: from the first row's first piece to the last row's last the
// ending signals are held back, and the table's watch stands as a whole
// write, so that nothing stops a row between its pieces. Each row keeps
// its bytes, which are read from here while it waits.
struct RecordStore::WaitingRows {
  struct Row {
    std::uint64_t place = 0;          // of the record in the file
    std::vector<std::uint8_t> bytes;  // the record as it is written whole
    // The pieces still to write, in passes: each pass after a sync.
    std::vector<std::vector<RecordPiece>> passes;
  };

  EndingHeld held;
  std::vector<Row> rows;
  std::unordered_map<std::uint32_t, std::size_t> by_record;
  std::size_t bytes = 0;
};

RecordStore::NumberGuard::~NumberGuard() = default;

RecordStore::RecordStore(const RecordLayout& layout)
    : layout_(layout), group_size_(dbf::kGroupBytes / layout.record_length) {
  static_assert(sizeof(GroupBlock) == MemoryPool::kCacheBlockSize);
}

RecordStore::~RecordStore() {
  release_groups();
  if (buffer_ != nullptr) memory_pool().release(buffer_);
}

std::uint64_t RecordStore::place_of(std::uint32_t record) const {
  return layout_.header_length +
         static_cast<std::uint64_t>(record - 1) * layout_.record_length;
}

RecordStore::GroupBlock* RecordStore::find_group(std::uint32_t first_record) {
  auto found = groups_.find(first_record);
  return found == groups_.end() ? nullptr : found->second;
}

RecordStore::GroupBlock* RecordStore::read_group(std::uint32_t first_record) {
  // Taking the block may make the pool reclaim other groups of this store.
  // Given back when a failed read ends the run here. While a report is
  // already under way the group stays, blank: nothing marks it changed then,
  // so its blanks never reach the file.
  auto* group = static_cast<GroupBlock*>(memory_pool().allocate_cache_block(this));
  PoolBlockGuard guard(group);
  group->first_record = first_record;
  group->changed = 0;
  // The records up to the record count, the only ones ever asked for;
  // those the file does not hold whole read as blank live records.
  const std::uint32_t records =
      first_record > layout_.record_count ? 0 : std::min(group_size_, layout_.record_count - first_record + 1);
  read_or_blank(layout_.file, place_of(first_record), group->records,
                static_cast<std::size_t>(records) * layout_.record_length, ' ', layout_.record_length);
  groups_.emplace(first_record, group);
  guard.keep();
  return group;
}

void RecordStore::read_single(std::uint32_t record) {
  // The record held now becomes the latest of the recent ones, in the room
  // of the oldest, unless it holds a change that is not written (the table
  // flushes before it moves on, so none should).
  if (buffer_record_ != 0 && !buffer_changed_) {
    std::rotate(recent_->begin(), recent_->end() - 1, recent_->end());
    RecentRecord& latest = recent_->front();
    latest.record = buffer_record_;
    std::memcpy(latest.bytes.data(), buffer_, layout_.record_length);
  }
  buffer_changed_ = false;
  buffer_record_ = 0;
  if (guard_) guard_->before_kept = false;
  // A row whose later pieces wait is read as it is written whole.
  if (guard_ && guard_->waiting != nullptr) {
    const auto waiting = guard_->waiting->by_record.find(record);
    if (waiting != guard_->waiting->by_record.end()) {
      std::memcpy(buffer_, guard_->waiting->rows[waiting->second].bytes.data(), layout_.record_length);
      buffer_record_ = record;
      return;
    }
  }
  read_or_blank(layout_.file, place_of(record), buffer_, layout_.record_length, ' ', layout_.record_length);
  buffer_record_ = record;
}

std::uint8_t* RecordStore::fetch_record(std::uint32_t record, void** cache_block) {
  if (single_record_) {
    *cache_block = nullptr;
    if (buffer_record_ == record) return buffer_;
    const auto held = std::find_if(recent_->begin(), recent_->end(),
                                   [&](const RecentRecord& recent) { return recent.record == record; });
    if (held != recent_->end() && !buffer_changed_) {
      // The record and the current one change places; the current one
      // becomes the latest of the others.
      std::swap_ranges(buffer_, buffer_ + layout_.record_length, held->bytes.data());
      std::swap(buffer_record_, held->record);
      std::rotate(recent_->begin(), held, held + 1);
      if (guard_) guard_->before_kept = false;
      return buffer_;
    }
    read_single(record);
    return buffer_;
  }
  const std::uint32_t first = (record - 1) / group_size_ * group_size_ + 1;
  // A walk in record order asks for the same group many times in a row.
  GroupBlock* group = last_group_ != nullptr && last_group_->first_record == first
                          ? last_group_
                          : find_group(first);
  if (group == nullptr) {
    group = read_group(first);
  } else {
    memory_pool().touch(group);
  }
  last_group_ = group;
  *cache_block = group;
  return group->records + static_cast<std::size_t>(record - first) * layout_.record_length;
}

void RecordStore::read_records(std::uint32_t first, std::uint32_t count, std::uint8_t* bytes) {
  const std::size_t length = layout_.record_length;
  read_or_blank(layout_.file, place_of(first), bytes, std::size_t{count} * length, ' ', length);
  // A group that holds no change holds what the file holds.
  const std::uint64_t end = std::uint64_t{first} + count;
  for (const auto& [group_first, group] : groups_) {
    if (group->changed == 0) continue;
    const std::uint64_t from = std::max<std::uint64_t>(group_first, first);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{group_first} + group_size_, end);
    if (from >= to) continue;
    std::memcpy(bytes + (from - first) * length, group->records + (from - group_first) * length,
                static_cast<std::size_t>(to - from) * length);
  }
}

void RecordStore::mark_record_changed(std::uint32_t record) {
  if (single_record_) {
    if (buffer_record_ == record) buffer_changed_ = true;
    if (guard_ && !guard_->before_kept && buffer_record_ == record) {
      std::memcpy(guard_->before.data(), buffer_, layout_.record_length);
      guard_->before_kept = true;
    }
    return;
  }
  const std::uint32_t first = (record - 1) / group_size_ * group_size_ + 1;
  if (GroupBlock* group = find_group(first)) group->changed = 1;
}

bool RecordStore::write_buffer_bytes(std::uint32_t begin, std::uint32_t end) {
  return write_whole(layout_.file, place_of(buffer_record_) + begin, buffer_ + begin, end - begin);
}

void RecordStore::write_record() {
  if (!single_record_ || buffer_record_ == 0) return;
  // Written or not, the buffer is the record as the program has it.
  buffer_changed_ = false;
  if (!guard_) {
    write_buffer_bytes(0, layout_.record_length);
    return;
  }
  NumberGuard& guard = *guard_;
  // The rows that wait are written in full first when this row is one of
  // them, when an ending waits for the act to end, and when no more may
  // wait.
  if (guard.waiting != nullptr &&
      (guard.waiting->by_record.count(buffer_record_) != 0 || ending_waiting() ||
       guard.waiting->bytes + layout_.record_length > kMostBytesWaiting)) {
    finish_waiting_rows();
  }
  const std::vector<RecordPiece> pieces = planned_pieces();
  // A row in one write asks the watch at its write, but inside the act of
  // the rows that wait, whose whole write lets writes go unasked.
  if (pieces.size() == 1 && guard.waiting == nullptr) {
    write_buffer_bytes(0, layout_.record_length);
    return;
  }
  // One act for every interruption the program sees: an ending signal or
  // control event waits for its last piece, and the table's watch is asked
  // before its first piece alone. A change found then stops the run before
  // this row, once the rows that wait are whole.
  EndingHeld held;
  Files& files = *platform().files;
  // The pieces up to the first that must be on the disk before the next
  // are written now; the rest wait for the sync that the rows waiting with
  // them share.
  std::size_t first_pass = 0;
  while (first_pass < pieces.size() && !pieces[first_pass].sync_after) ++first_pass;
  if (first_pass < pieces.size()) ++first_pass;
  const bool first_to_wait = first_pass < pieces.size() && guard.waiting == nullptr;
  const int asked = files.begin_whole_write(layout_.file);
  if (asked != dos::kOk) {
    finish_waiting_rows();
    checked_call(asked);
    return;
  }
  // The first row to wait begins the act of all that wait, which ends when
  // they are whole; any other row's act is its own.
  std::optional<WholeWrite> act;
  if (first_to_wait) {
    guard.waiting = std::make_unique<WaitingRows>();
  } else {
    act.emplace(files, layout_.file);
  }
  for (std::size_t i = 0; i < first_pass; ++i) {
    if (!write_buffer_bytes(pieces[i].begin, pieces[i].end)) return;
  }
  if (first_pass < pieces.size()) keep_waiting(pieces, first_pass);
}

std::vector<RecordPiece> RecordStore::planned_pieces() {
  NumberGuard& guard = *guard_;
  if (!guard.before_kept) return {{0, layout_.record_length, false}};
  guard.before_kept = false;
  return plan_record_write(guard.before.data(), buffer_, layout_.record_length, place_of(buffer_record_),
                           guard.offset, guard.width, guard.bound);
}

void RecordStore::keep_waiting(const std::vector<RecordPiece>& pieces, std::size_t first_waiting) {
  WaitingRows::Row row;
  row.place = place_of(buffer_record_);
  row.bytes.assign(buffer_, buffer_ + layout_.record_length);
  std::vector<RecordPiece> pass;
  for (std::size_t i = first_waiting; i < pieces.size(); ++i) {
    pass.push_back(pieces[i]);
    if (pieces[i].sync_after || i + 1 == pieces.size()) {
      row.passes.push_back(std::move(pass));
      pass.clear();
    }
  }
  WaitingRows& waiting = *guard_->waiting;
  waiting.by_record[buffer_record_] = waiting.rows.size();
  waiting.bytes += row.bytes.size();
  waiting.rows.push_back(std::move(row));
}

void RecordStore::finish_waiting_rows() {
  if (!guard_ || guard_->waiting == nullptr) return;
  // Done with, whatever comes of it: the act ends and the ending signals go
  // when this returns or unwinds.
  const std::unique_ptr<WaitingRows> waiting = std::move(guard_->waiting);
  Files& files = *platform().files;
  WholeWrite act(files, layout_.file);
  // The first failure of a piece: its row gets nothing more, the others go
  // on (what they wrote before is on the disk), and the run ends with it
  // once they are whole.
  int failure = dos::kOk;
  std::vector<bool> stopped(waiting->rows.size(), false);
  for (std::size_t pass = 0;; ++pass) {
    bool more = false;
    for (std::size_t r = 0; r < waiting->rows.size(); ++r) more = more || (!stopped[r] && pass < waiting->rows[r].passes.size());
    if (!more) break;
    // What the passes before wrote is on the disk before this pass begins;
    // a sync that fails leaves the rest unwritten.
    if (!checked_call(files.sync(layout_.file))) return;
    for (std::size_t r = 0; r < waiting->rows.size(); ++r) {
      const WaitingRows::Row& row = waiting->rows[r];
      if (stopped[r] || pass >= row.passes.size()) continue;
      for (const RecordPiece& piece : row.passes[pass]) {
        const std::size_t n = piece.end - piece.begin;
        std::size_t written = 0;
        int code = files.write_at(layout_.file, row.place + piece.begin, row.bytes.data() + piece.begin, n, &written);
        if (code == dos::kOk && written < n) code = err::kShortWrite;
        if (code == dos::kOk) continue;
        if (failure == dos::kOk) failure = code;
        stopped[r] = true;
        break;
      }
    }
  }
  if (failure == err::kShortWrite) {
    run_time_error(failure);
  } else {
    checked_call(failure);
  }
}

void RecordStore::guard_number_field(std::uint32_t offset, int width, std::int32_t bound) {
  guard_ = std::make_unique<NumberGuard>();
  guard_->offset = offset;
  guard_->width = width;
  guard_->bound = bound;
  guard_->before.resize(layout_.record_length);
}

void RecordStore::write_back(GroupBlock* group) {
  if (group->first_record > layout_.record_count) return;
  const std::uint32_t records =
      std::min(group_size_, layout_.record_count - group->first_record + 1);
  const std::size_t bytes = static_cast<std::size_t>(records) * layout_.record_length;
  if (!write_whole(layout_.file, place_of(group->first_record), group->records, bytes)) return;
  group->changed = 0;
}

void RecordStore::write_back_groups() {
  for (auto& [first, group] : groups_) {
    if (group->changed != 0) write_back(group);
  }
  release_groups();
}

bool RecordStore::has_changed_groups() const {
  return std::any_of(groups_.begin(), groups_.end(),
                     [](const auto& entry) { return entry.second->changed != 0; });
}

void RecordStore::release_groups() {
  last_group_ = nullptr;
  std::unordered_map<std::uint32_t, GroupBlock*> groups;
  groups.swap(groups_);
  for (auto& [first, group] : groups) memory_pool().release(group);
}

void RecordStore::give_up_cache_block(void* block) {
  auto* group = static_cast<GroupBlock*>(block);
  auto found = groups_.find(group->first_record);
  if (found == groups_.end() || found->second != group) return;
  // A failed write-back raises before the group is forgotten, so it stays
  // cached.
  if (group->changed != 0) write_back(group);
  groups_.erase(group->first_record);
  if (last_group_ == group) last_group_ = nullptr;
}

void RecordStore::use_single_record() {
  if (single_record_) return;
  write_back_groups();
  buffer_ = static_cast<std::uint8_t*>(memory_pool().allocate(layout_.record_length));
  buffer_record_ = 0;
  recent_ = std::make_unique<std::array<RecentRecord, kRecentRecords>>();
  for (RecentRecord& recent : *recent_) recent.bytes.resize(layout_.record_length);
  buffer_changed_ = false;
  single_record_ = true;
}

void RecordStore::use_groups() {
  if (!single_record_) return;
  finish_waiting_rows();
  std::uint8_t* buffer = buffer_;
  buffer_ = nullptr;
  buffer_record_ = 0;
  recent_.reset();
  buffer_changed_ = false;
  if (guard_) guard_->before_kept = false;
  single_record_ = false;
  memory_pool().release(buffer);
}

HeldRecord::HeldRecord(RecordStore& store, std::uint32_t record)
    : bytes_(store.fetch_record(record, &block_)) {
  if (block_ != nullptr) memory_pool().hold(block_);
}

HeldRecord::~HeldRecord() {
  if (block_ != nullptr) memory_pool().unhold(block_);
}

}  // namespace tamsk
