// Table files and record access: opening a dBASE III table against its
// declaration, positioning, reading and writing the declared fields, and
// closing with the header written back. Records are held by the record store
// (record_store.h); attached key indexes are called through AttachedIndex.
//
// Every failure ends the run through run_time_error with its number, except
// the quiet one of open_table (access denied, file in use), which leaves the
// table closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "table/attached_index.h"
#include "table/declarations.h"

namespace tamsk {

inline constexpr int kMaxAttachedIndexes = 7;

// How open_table and check_table_available take a table's file: for reading
// and writing, for exclusive use (Files::open_exclusive), the repair's way;
// or for reading only (Files::open_for_reading), for a check that writes
// nothing: a read-only file opens, and close_table writes nothing back.
// Held by another program is refused alike. kReadWrite at start.
enum class TableAccess { kReadWrite, kReadOnly };
void set_table_access(TableAccess access);

// Puts the file name (a DOS path) into the declaration; at most 80 characters
// are kept.
void set_table_file(TableDef& def, std::string_view name);

// Opens and checks the file, binds the fields, positions on record 1 (the end
// position when the table is empty), makes the table current and enters it in
// the close list. The checks and their numbers, in order: doc/table_format.md.
void open_table(TableDef& def);

// Ends the run with 261 when the table file at `path` cannot be taken for
// exclusive use now (another program holds it, or it may not be written):
// open_table would leave it closed. Takes the file and keeps it, reading
// nothing, for the open_table of that path (once more for the same path:
// nothing); the exit closes it where no open_table takes it. Any other
// failure is left to open_table, which reports it.
void check_table_available(std::string_view path);

// Passes a pending change to the indexes, closes them, writes changed records
// and the header back, closes the file and leaves the close list. A table
// written to since it was opened (or since sync_table) is on the disk before
// its file is closed (Files::sync; a failure is its DOS code).
//
// A table found changed by the watch (platform/file_watch.h) gets nothing
// more written but the later pieces of rows begun before (their act is
// finished): a pending change is 32, the header is passed over.
void close_table(TableDef& def);

// Ends the run with 32 when the watch's full look (Files::check_unchanged,
// by the rule of platform/file_watch.h) finds the table's file changed or
// opened elsewhere; a failure of the look is its DOS code. Writes nothing.
// REQUIRES: the table is open (else 261).
void check_table_unchanged(TableDef& def);

// Writes a pending change of the current record and the later pieces of
// the rows that wait for them (RecordStore::finish_waiting_rows, one sync
// before them), then, when the table has changed, the header dated today,
// and puts everything written to the table's file so far on the disk
// (Files::sync; a failure is its DOS code): the close that follows on the
// same day writes the same header again and needs no sync of its own.
// Cached groups are not written back.
void sync_table(TableDef& def);

// From now on until the table closes, no write of a record whose `field`
// changes, cut short or ended by a power loss, can leave that field reading
// at or above `bound`: the record is written in pieces where one write
// could, as one act that no ending signal and no other program's open
// found by the table's watch interrupts (record_store.h, torn_write.h).
// REQUIRES: an ordering index (single-record mode); `field` bound.
void set_torn_write_bound(FieldDef& field, std::int32_t bound);

// Ends the run, writing nothing, when a limit of the process would cut short
// a write the table can make from now on (Files::check_write_limit): to its
// records up to the record count, to its header, or to an attached index
// while `keys_put_last` keys move, one after another, behind every other
// (AttachedIndex::check_write_limit). Its report is the one that write
// would end with (31 for the file size limit).
void check_write_limits(TableDef& def, std::uint32_t keys_put_last);

// The table most recently opened while it is open; nullptr otherwise.
TableDef* current_table();
void set_current_table(TableDef* def);

void go_top(TableDef& def);
void skip_records(TableDef& def, std::int32_t n);
// r = record count + 1 is the end position; r < 1 or above that is 284.
void go_to_record(TableDef& def, std::int64_t r);
bool at_end(TableDef& def);
std::uint32_t record_number(TableDef& def);
std::uint32_t record_count(TableDef& def);
// The bytes of one record, as the header gives them.
std::uint32_t record_length(TableDef& def);

// Sets each field's value from the current record (empty values at the end
// position). REQUIRES: the fields belong to one table.
void read_fields(std::initializer_list<FieldDef*> fields);
// Lets the attached indexes remember the current record's key before a field
// of it changes (only when no change is pending).
void prepare_change(TableDef& def);
// Stores the field's value into the current record; 297 when a number does
// not fit, the field's bytes then unchanged.
void write_field(FieldDef& field);

// The key of the current record as an Int32 read from `field`, without
// touching the field's current value; 0 at the end position.
std::int32_t read_key_value(FieldDef& field);

// Steps on from the current row, whose key `key_field` holds, as
// skip_records by 1 does, and on past every row whose key differs from the
// row before it while the ordering index gives the keys. With kBackAndForth,
// after each step onto a row of another key or onto the end, it goes back to
// the row stepped from and forth again (go_to_record, skip_records by 1).
// Returns the row stepped from last: the row now current may share its key.
// Does nothing at the end.
KeyedRow skip_past_distinct_keys(TableDef& def, FieldDef& key_field, DistinctWalk walk);

// Reads the keys of up to `capacity` records in record order, from the
// current one on, into `keys`, as that many rounds of read_key_value and
// skip_records by 1 would (the same reads, the same position after); how
// many (fewer when the table ends). REQUIRES: no index orders the table.
std::uint32_t read_keys_in_record_order(FieldDef& field, std::int32_t* keys,
                                        std::uint32_t capacity);
// The same keys and the same position after, the records read straight from
// the file into `buffer` (`buffer_size` bytes of the caller's, holding at
// least one record) as many at a time as it holds, one read each; records
// whose change is still in the group cache are taken from there. In
// single-record mode as the call above.
std::uint32_t read_keys_in_record_order(FieldDef& field, std::int32_t* keys, std::uint32_t capacity,
                                        std::uint8_t* buffer, std::size_t buffer_size);

// The attached-index side of the table, used by the key index layer.
// Attaches `index` as the next numbered index and makes it the ordering one
// (set_order with its number: the table flushes and switches to single-record
// mode); 280 when seven are attached already. Returns its number (1 to 7).
// The table does not own the index: index_close_all at close_table calls its
// close().
int attach_index(TableDef& def, AttachedIndex* index);
// Makes attached index n the ordering index, 0 for record order; 279 when n
// is above the number attached. Switches the record store's mode.
void set_order(TableDef& def, int n);
int attached_index_count(TableDef& def);
// Flushes the current record (writes a pending change, updates the indexes).
void flush_record(TableDef& def);

// This layer's part of reset_process (app/process_reset.h): forgets every
// open table without writing anything, closing its files and giving its
// memory back; no table is current afterwards.
void reset_table_layer();

}  // namespace tamsk
