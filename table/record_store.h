// How an open table holds its records in memory and when a changed record
// reaches the file. The rest of the table layer (table.cpp opens and closes,
// record_access.cpp positions and converts) asks it for record bytes; this
// store reads, caches and writes them.
//
// Modes and their transitions:
//   1. group mode: entered at construction and by use_groups. Whole groups of
//      consecutive records are cached in 16384-byte pool cache blocks, read
//      with one read each, and written back late: by write_back_groups (at
//      close and at the switch to single-record mode) or when the pool takes
//      a changed block back (give_up_cache_block).
//   2. single-record mode: entered by use_single_record, left by use_groups.
//      One buffer holds the current record, and kRecentRecords more the
//      records held before it, the latest first; a change reaches the file
//      only through write_record, which the table calls at its flush. A
//      record in none of them is read into the first with one read, the
//      record it held kept as the latest of the others (the oldest goes);
//      one asked for again from the others is taken from there without a
//      read (the scan goes back to the first row of a pair and forth again,
//      the index finds its place again by a row's key). Nothing else writes
//      the table while it is open (file_watch.h), so what the buffers hold
//      is what the file holds, or what the program wrote to it. With a
//      guarded number field (guard_number_field) a changed record may be
//      written in pieces, as one act (torn_write.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "console/memory_pool.h"
#include "platform/files.h"
#include "table/torn_write.h"

namespace tamsk {

struct RecordLayout {
  FileHandle file = kNoFile;
  std::uint64_t header_length = 0;  // where record 1 starts
  std::uint32_t record_length = 0;  // 1 to 16378
  std::uint32_t record_count = 0;
};

class RecordStore final : public PoolClient {
 public:
  // REQUIRES: 1 <= layout.record_length <= 16378. Starts in group mode with
  // no cached group. The file stays owned by the caller.
  explicit RecordStore(const RecordLayout& layout);
  // Releases every block without writing anything: write_back_groups and the
  // flush come first where changes must reach the file.
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // The bytes of `record`, read from the file when they are not held. A read
  // that ends early is no failure: every byte from the first incomplete
  // record on reads as a blank (the whole buffer in single-record mode).
  // Other read failures are their DOS code (checked_call); no memory is 273.
  // REQUIRES: 1 <= record <= record count. The pointer stays valid until the
  // next fetch_record or mode switch; *cache_block receives the group's block
  // (to hold while the bytes are used) or nullptr in single-record mode.
  std::uint8_t* fetch_record(std::uint32_t record, void** cache_block);

  // Group mode: the bytes of records [first, first + count) one after
  // another at `bytes` (count * record length bytes of the caller's), read
  // from the file with one read and cached nowhere; the records of a cached
  // group that holds a change are taken from the group. A read that ends
  // early and a failed read are as for fetch_record. REQUIRES: 1 <= first,
  // first + count - 1 <= record count.
  void read_records(std::uint32_t first, std::uint32_t count, std::uint8_t* bytes);

  // Group mode: marks the group of `record` changed, so that it is written
  // back before it goes. REQUIRES: the record was fetched last.
  void mark_record_changed(std::uint32_t record);

  // Single-record mode: writes the buffer to its record's place with one
  // write, or, when the guarded number field changed, in the pieces of
  // plan_record_write. The pieces up to the first that must be on the disk
  // before the next are written now; the rest wait, with those of every
  // other row written so since, for one sync that they share
  // (finish_waiting_rows): each table's rows then take two syncs, not one
  // each. Until its last piece a waiting row reads as written whole.
  //
  // What is one act: a row's pieces written now, and all the rows that wait
  // together, from the first one's first piece to the last one's last. The
  // ending signals (the control handler on Windows) are held back for that
  // time (EndingHeld), and the table's watch is asked before each row's
  // first piece alone (Files::begin_whole_write, inside the whole write of
  // the rows that wait): a change found, or an ending that waits, finishes
  // the rows that wait before this row, which is then not written (32) or
  // written as the ending lets it. The rows that wait are written in full
  // first too when this row is one of them, and when kMostBytesWaiting of
  // them wait. A failure is its DOS code, a short write 294; the pieces
  // before it stay written. Nothing when the buffer holds no record.
  void write_record();

  // Writes the later pieces of every row that waits for them, a pass at a
  // time, each pass after a sync (Files::sync) of what the passes before
  // wrote, and then ends their act; the sync after the last pass is the
  // caller's. A failed sync leaves the rest unwritten: every such row reads
  // below the bound. Nothing when no row waits.
  void finish_waiting_rows();
  bool rows_waiting() const { return guard_ && guard_->waiting != nullptr; }

  // From now on, the number field at [offset, offset + width) of each record
  // is guarded: no write of a changed record cut short, and no power loss,
  // can leave it reading at or above `bound` (torn_write.h). Holds until the
  // store goes.
  void guard_number_field(std::uint32_t offset, int width, std::int32_t bound);

  // Writes back every changed group (its records up to the record count and
  // never beyond, with one write; a short write is 294, another failure its
  // DOS code), then releases every group.
  void write_back_groups();

  // Writes back and releases the groups and sets up the one-record buffer
  // holding no record (273 without memory). REQUIRES: the caller has flushed
  // the current record. Nothing when already in single-record mode.
  void use_single_record();
  // Releases the one-record buffer; group mode with no cached group. Nothing
  // when already in group mode. REQUIRES: the caller has flushed.
  void use_groups();

  bool single_record() const { return single_record_; }
  // True while a cached group holds a change not yet written back.
  bool has_changed_groups() const;
  std::uint32_t group_size() const { return group_size_; }
  std::uint32_t record_length() const { return layout_.record_length; }
  // Where the record after the last counted one would begin: no write of
  // the store reaches past it.
  std::uint64_t end_of_records() const {
    return layout_.header_length + std::uint64_t{layout_.record_count} * layout_.record_length;
  }

  // The pool takes one of this store's group blocks back: a changed group is
  // written back first. A failed write-back leaves the group cached.
  void give_up_cache_block(void* block) override;

 private:
  struct GroupBlock;
  struct WaitingRows;
  // The most bytes of records that wait for their later pieces: beyond
  // them the rows that wait are written in full first.
  static constexpr std::size_t kMostBytesWaiting = 64 * 1024;
  // The guarded number field, and the buffer's record as it was read, kept
  // from its first change until it is written; the rows that wait.
  struct NumberGuard {
    std::uint32_t offset = 0;
    int width = 0;
    std::int32_t bound = 0;
    std::vector<std::uint8_t> before;
    bool before_kept = false;
    std::unique_ptr<WaitingRows> waiting;
    ~NumberGuard();
  };

  std::uint64_t place_of(std::uint32_t record) const;
  GroupBlock* find_group(std::uint32_t first_record);
  GroupBlock* read_group(std::uint32_t first_record);
  void write_back(GroupBlock* group);
  void release_groups();
  // Fills the buffer with `record`, read with one read.
  void read_single(std::uint32_t record);
  // Writes bytes [begin, end) of the buffer to their place; 294 when short.
  bool write_buffer_bytes(std::uint32_t begin, std::uint32_t end);
  // The pieces the buffer's record is written in: the whole record, or
  // plan_record_write's where its guarded number field changed.
  std::vector<RecordPiece> planned_pieces();
  // Keeps the buffer's record, with its pieces from `first_waiting` on in
  // passes (each after a sync), among the rows that wait.
  void keep_waiting(const std::vector<RecordPiece>& pieces, std::size_t first_waiting);

  RecordLayout layout_;
  std::uint32_t group_size_;
  bool single_record_ = false;
  // Single-record mode: the current record has a change the table has not
  // yet flushed.
  bool buffer_changed_ = false;
  // The cached groups by the number of their first record.
  std::unordered_map<std::uint32_t, GroupBlock*> groups_;
  GroupBlock* last_group_ = nullptr;  // the group fetched last, while cached
  std::uint8_t* buffer_ = nullptr;   // single-record mode
  std::uint32_t buffer_record_ = 0;  // the record the buffer holds, 0 for none
  // The records held before the current one, the latest first: set when
  // another record is read into the buffer, gone with the mode. Outside the
  // pool and the store's own room, as the guard is.
  static constexpr std::size_t kRecentRecords = 3;
  struct RecentRecord {
    std::uint32_t record = 0;  // 0 for none
    std::vector<std::uint8_t> bytes;
  };
  std::unique_ptr<std::array<RecentRecord, kRecentRecords>> recent_;
  // Outside the pool and the store's own room: the open table's room in the
  // pool stays as it is (table_object.h).
  std::unique_ptr<NumberGuard> guard_;
};

// Holds the fetched record's group block for the time a field of it is read
// or written, so that the pool never takes it back meanwhile.
class HeldRecord {
 public:
  HeldRecord(RecordStore& store, std::uint32_t record);
  ~HeldRecord();
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  std::uint8_t* bytes() const { return bytes_; }

 private:
  std::uint8_t* bytes_;
  void* block_ = nullptr;
};

}  // namespace tamsk
