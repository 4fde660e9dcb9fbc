// Positioning an open table, reading and writing its declared fields, and the
// calls into the attached key indexes at the moments they are owed.
#include <algorithm>
#include <cstring>
#include <optional>

#include "console/run_time_error.h"
#include "console/stack_guard.h"
#include "table/field_values.h"
#include "table/table.h"
#include "table/table_object.h"

namespace tamsk {
namespace {

// A record number from an index, kept inside the table: anything outside
// 1 .. record count stands for the end position.
std::uint64_t position_from_index(const Table& table, std::uint32_t record) {
  // The end position is formed in 64 bits, because record_count + 1 is computed from a 32-bit
  // count and must not wrap to 0.
  if (record < 1 || record > table.record_count) return std::uint64_t{table.record_count} + 1;
  return record;
}

// The order number counts from 1, with 0 for plain record order: order 2 means indexes[1].
AttachedIndex* ordering_index(const Table& table) {
  return table.order > 0 ? table.indexes[table.order - 1] : nullptr;
}

// The pending change is flushed first, while table.order still names the old ordering index,
// because flush lets just that index keep its position. The flush also comes before the range
// check, so a refused number still saves the change but leaves the order as it was. The current
// record stays the same.
void set_order(Table& table, int n) {
  flush(table);
  if (n < 0 || n > table.index_count) {
    run_time_error(err::kBadOrder);
    return;
  }
  // Both the old and the new ordering index drop their positions. The new one may stand on an
  // entry that has nothing to do with the current record, since skips move just the ordering
  // index; its next step then starts from the record the table is on.
  if (AttachedIndex* old = ordering_index(table)) old->forget_position();
  table.order = n;
  if (n == 0) {
    if (table.index_count > 0) table.store.use_groups();
  } else {
    table.store.use_single_record();
  }
  if (AttachedIndex* now = ordering_index(table)) now->forget_position();
}

// The table of every listed field, when all are open; 261 otherwise.
Table* table_of_fields(std::initializer_list<FieldDef*> fields) {
  // Checks that each field's table is open, but not that they are the same table. Callers must
  // list fields of one table, and at least one field, because the first one decides the result.
  for (FieldDef* field : fields) {
    if (field->table == nullptr || field->table->table == nullptr) {
      run_time_error(err::kTableNotOpen);
      return nullptr;
    }
  }
  return (*fields.begin())->table->table;
}

}  // namespace

// Settles a change made by write_field before the table moves, changes order or closes its
// indexes. In single-record mode the record is written here; in group mode write_field has already
// marked it changed in the store. Each index then moves its entry from the key saved by
// prepare_change to the key now in the record, so this must run while the table is still on that
// record.
void flush(Table& table) {
  if (!table.record_modified) return;
  if (!table.at_end_position()) {
    if (table.store.single_record()) table.store.write_record();
    const int ordering = table.order;
    for (int i = table.index_count - 1; i >= 0; --i) {
      // Slot i has order number i + 1: with order 2, indexes[1] stays on the moved entry and the
      // others drop their positions.
      table.indexes[i]->update_key(i + 1 == ordering);
    }
  }
  // At the end position no record took the change; nothing is owed to the
  // indexes, and the next record's key is saved afresh.
  table.record_modified = false;
}

void index_close_all(Table& table) {
  // Going to order 0 flushes while every index is still attached, so a pending key change reaches
  // them all before the first one closes.
  set_order(table, 0);
  // Each index leaves the table before it is closed: a close that raises
  // leaves the table with only the indexes not yet closed, so the close in
  // the exit sequence goes on from there.
  while (table.index_count > 0) {
    AttachedIndex* index = table.indexes[0];
    // Closes from the front: A, B, C becomes B, C with the last slot cleared, and then A is
    // closed. close destroys the object, so the table must hold no pointer to it by then.
    for (int i = 1; i < table.index_count; ++i) table.indexes[i - 1] = table.indexes[i];
    table.indexes[--table.index_count] = nullptr;
    index->close();
  }
  table.order = 0;
}

void go_top(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  flush(*table);
  if (table->record_count == 0) return;
  if (AttachedIndex* index = ordering_index(*table)) {
    table->position = position_from_index(*table, index->index_first());
  } else {
    table->position = 1;
  }
}

// Moves n rows in the current order, stopping at the end position going forward and, in record
// order, at record 1 going back. Even n = 0 flushes a pending change.
void skip_records(TableDef& def, std::int32_t n) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  flush(*table);
  if (table->record_count == 0) return;
  std::int64_t steps = n;
  AttachedIndex* index = ordering_index(*table);
  if (table->at_end_position()) {
    if (steps >= 0) return;
    // The step back from the end position to the last row uses up one of the steps. With 10
    // records in record order, at position 11 and n = -3, this gives position 10 with -2 left, and
    // so record 8.
    table->position = index != nullptr ? position_from_index(*table, index->index_last())
                                       : table->record_count;
    ++steps;
  }
  if (steps == 0) return;
  if (index != nullptr) {
    const IndexStep step = index->index_skip(static_cast<std::int32_t>(steps));
    table->position = step.at_end ? std::uint64_t{table->record_count} + 1
                                  : position_from_index(*table, step.record);
    return;
  }
  // Signed 64-bit arithmetic lets the sum fall below 1 or pass the record count without wrapping,
  // so the clamping below sees the true target.
  const std::int64_t target = static_cast<std::int64_t>(table->position) + steps;
  if (target <= 0) {
    table->position = 1;
  } else if (target > static_cast<std::int64_t>(table->record_count)) {
    table->position = std::uint64_t{table->record_count} + 1;
  } else {
    table->position = static_cast<std::uint64_t>(target);
  }
}

void go_to_record(TableDef& def, std::int64_t r) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  flush(*table);
  // Record count + 1 is accepted too and means the end position; in an empty table that makes 1
  // the one valid number.
  if (r < 1 || r > static_cast<std::int64_t>(table->record_count) + 1) {
    run_time_error(err::kBadRecordNumber);
    return;
  }
  table->position = static_cast<std::uint64_t>(r);
  // The position was set without the indexes, so any entry they stand on may belong to another
  // record. Dropping it makes the next skip search from the new record.
  for (int i = 0; i < table->index_count; ++i) table->indexes[i]->forget_position();
}

bool at_end(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return true;
  // The count is tested by itself because go_top and skip_records leave the position untouched in
  // an empty table.
  return table->record_count == 0 || table->at_end_position();
}

std::uint32_t record_number(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return 0;
  return static_cast<std::uint32_t>(table->position);
}

std::uint32_t record_count(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return 0;
  return table->record_count;
}

std::uint32_t record_length(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return 0;
  return table->store.record_length();
}

// Sets the fields' current values from the current record, taking the key from the index entry
// where possible to avoid reading the record. A pending change rules that out, since the entry
// keeps the old key until flush. At the end position the values become empty text and 0.
void read_fields(std::initializer_list<FieldDef*> fields) {
  if (fields.size() == 0) return;
  Table* table = table_of_fields(fields);
  if (table == nullptr) return;
  // The key of the entry the ordering index stands on, for the one field
  // asked for most.
  if (fields.size() == 1 && table->order > 0 && !table->record_modified &&
      !table->at_end_position()) {
    FieldDef* field = *fields.begin();
    if (table->indexes[table->order - 1]->entry_key(
            *field, static_cast<std::uint32_t>(table->position), &field->number)) {
      return;
    }
  }
  if (table->at_end_position()) {
    for (FieldDef* field : fields) {
      field->text.clear();
      field->number = 0;
    }
    return;
  }
  const auto record_number = static_cast<std::uint32_t>(table->position);
  // The ordering index's key field is the key of the entry the index stands
  // on, while the record holds no pending change: the record is read only
  // for the other fields.
  AttachedIndex* order =
      table->order > 0 && !table->record_modified ? table->indexes[table->order - 1] : nullptr;
  std::optional<HeldRecord> record;
  for (FieldDef* field : fields) {
    if (order != nullptr && order->entry_key(*field, record_number, &field->number)) continue;
    // The record is fetched at the first field the index cannot supply and held for the rest; if
    // the index supplies them all, it is not fetched.
    if (!record) record.emplace(table->store, record_number);
    field_to_value(*field, record->bytes() + field->offset);
  }
}

// Must be called before the first write_field on a record, while it still holds the old key. Later
// calls do nothing until the flush, so if a key goes from 5 to 7 to 9, the saved key stays 5 and
// the entry moves straight from 5 to 9.
void prepare_change(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr || table->record_modified) return;
  for (int i = table->index_count - 1; i >= 0; --i) table->indexes[i]->save_key();
}

void write_field(FieldDef& field) {
  Table* table = table_of_fields({&field});
  if (table == nullptr) return;
  // Both flags are set even at the end position, where no characters are stored and the next flush
  // merely clears record_modified.
  table->table_changed = true;
  table->record_modified = true;
  if (table->at_end_position()) return;
  const auto record_number = static_cast<std::uint32_t>(table->position);
  HeldRecord record(table->store, record_number);
  table->store.mark_record_changed(record_number);
  value_to_field(field, record.bytes() + field.offset);
}

// Parses the key straight from the record, so it sees a change not yet flushed and leaves
// field.number alone. The result keeps all 32 bits, even for a kInt16 field.
std::int32_t read_key_value(FieldDef& field) {
  StackFrame frame(0);
  Table* table = table_of_fields({&field});
  if (table == nullptr || table->at_end_position()) return 0;
  HeldRecord record(table->store, static_cast<std::uint32_t>(table->position));
  return parse_field_number(record.bytes() + field.offset, field.width);
}

KeyedRow skip_past_distinct_keys(TableDef& def, FieldDef& key_field, DistinctWalk walk) {
  Table* table = open_table_of(def);
  if (table == nullptr) return KeyedRow{};
  // The key is taken from the field's current value, so the caller must have read key_field for
  // this row beforehand.
  const KeyedRow current{static_cast<std::uint32_t>(table->position), key_field.number};
  if (table->record_count == 0 || table->at_end_position()) return current;
  if (AttachedIndex* index = table->record_modified ? nullptr : ordering_index(*table)) {
    if (const std::optional<DistinctSkip> skip = index->skip_past_distinct_keys(key_field, walk)) {
      table->position = skip->step.at_end ? std::uint64_t{table->record_count} + 1
                                          : position_from_index(*table, skip->step.record);
      return skip->from;
    }
  }
  // The index cannot start here: one step the general way.
  skip_records(def, 1);
  if (walk == DistinctWalk::kBackAndForth && at_end(def)) {
    // go_to_record drops the index positions, so the second step starts from an entry found again
    // from the record.
    go_to_record(def, current.record);
    skip_records(def, 1);
  }
  return current;
}

// Reads from the current position in record order, whatever order is set, and leaves the table
// after the last record read. A caller can therefore read a large table in portions; a result
// below capacity means the end was reached.
std::uint32_t read_keys_in_record_order(FieldDef& field, std::int32_t* keys,
                                        std::uint32_t capacity) {
  StackFrame frame(0);
  Table* table = table_of_fields({&field});
  if (table == nullptr) return 0;
  flush(*table);
  std::uint32_t n = 0;
  if (table->store.single_record()) {
    for (; n < capacity && !table->at_end_position(); ++n, ++table->position) {
      HeldRecord record(table->store, static_cast<std::uint32_t>(table->position));
      keys[n] = parse_field_number(record.bytes() + field.offset, field.width);
    }
    return n;
  }
  // A group's records lie one after another in its block: each group is
  // fetched once, as the walk record by record finds it.
  const std::uint32_t group_size = table->store.group_size();
  const std::size_t length = table->store.record_length();
  while (n < capacity && !table->at_end_position()) {
    const auto record = static_cast<std::uint32_t>(table->position);
    // The last record of the group holding this one. With groups of 100, record 250 gives 249 /
    // 100 * 100 + 100 = 300; if the table has 270 records, the walk stops at 270 and takes 21
    // keys, capacity permitting.
    const std::uint64_t group_last = std::uint64_t{(record - 1) / group_size} * group_size + group_size;
    const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(group_last, table->record_count));
    const std::uint32_t count = std::min(capacity - n, last - record + 1);
    HeldRecord held(table->store, record);
    const std::uint8_t* bytes = held.bytes() + field.offset;
    for (std::uint32_t i = 0; i < count; ++i, bytes += length) {
      keys[n + i] = parse_field_number(bytes, field.width);
    }
    n += count;
    table->position += count;
  }
  return n;
}

std::uint32_t read_keys_in_record_order(FieldDef& field, std::int32_t* keys, std::uint32_t capacity,
                                        std::uint8_t* buffer, std::size_t buffer_size) {
  StackFrame frame(0);
  Table* table = table_of_fields({&field});
  if (table == nullptr) return 0;
  const std::size_t length = table->store.record_length();
  if (table->store.single_record() || buffer_size < length) {
    return read_keys_in_record_order(field, keys, capacity);
  }
  flush(*table);
  // Whole records per read: a 1000-byte buffer and 30-byte records give 33. The buffer holds at
  // least one record here, so each pass of the loop moves forward.
  const auto per_read = static_cast<std::uint32_t>(std::min<std::size_t>(buffer_size / length, capacity));
  std::uint32_t n = 0;
  while (n < capacity && !table->at_end_position()) {
    const auto record = static_cast<std::uint32_t>(table->position);
    const std::uint32_t count = std::min({per_read, capacity - n, table->record_count - record + 1});
    table->store.read_records(record, count, buffer);
    parse_field_numbers(buffer + field.offset, length, field.width, count, keys + n);
    n += count;
    table->position += count;
  }
  return n;
}

// The new index becomes the ordering one at once, and the number returned is the one set_order
// takes to select it again. 0 means it was not attached.
int attach_index(TableDef& def, AttachedIndex* index) {
  Table* table = open_table_of(def);
  if (table == nullptr) return 0;
  if (table->index_count == kMaxAttachedIndexes) {
    run_time_error(err::kTooManyIndexes);
    return 0;
  }
  table->indexes[table->index_count++] = index;
  set_order(*table, table->index_count);
  return table->index_count;
}

void set_order(TableDef& def, int n) {
  if (Table* table = open_table_of(def)) set_order(*table, n);
}

int attached_index_count(TableDef& def) {
  Table* table = open_table_of(def);
  return table == nullptr ? 0 : table->index_count;
}

// Brings a pending change to the indexes without leaving the record; with none pending it does
// nothing.
void flush_record(TableDef& def) {
  if (Table* table = open_table_of(def)) flush(*table);
}

}  // namespace tamsk
