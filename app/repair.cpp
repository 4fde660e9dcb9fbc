#include "app/repair.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "app/locate.h"
#include "app/names.h"
#include "console/console.h"
#include "console/run_time_error.h"
#include "console/stack_guard.h"
#include "platform/platform.h"
#include "table/field_values.h"
#include "table/table.h"

namespace tamsk {
namespace {

// One table's repair: the table and its fields, the line each renumbered
// row is reported with, the counter it stores, and its compound index file.
struct TableRepair {
  TableDef& table;
  FieldDef& number;
  FieldDef& name;
  const char* fixing_line;         // follows the TAB
  FieldDef& counter;               // in config.dbf
  const std::string& config_path;  // where config.dbf was found
  const char* compound_index;
};

// The first fresh number and the counter (8 bytes each), the flag and the
// repair, table and config references: rounded up.
constexpr int kRenumberFrame = 48;
// The fresh number (8 bytes), the steps left and the step, the table and
// field references: rounded up.
constexpr int kFirstFreshFrame = 32;
// The next number, the kept number and record, the count renumbered (4 bytes
// each), the repair, table and field references: rounded up.
constexpr int kRenumberRowsFrame = 48;

// The repair's order. Each state that a failure, a kill or a power loss can
// leave between two steps is one that the next run mends, or one that is
// consistent already:
//   1. Nothing is written until everything the repair needs is in hand: the
//      table still as scanned (32), the fresh numbers and the counter known
//      and fitting their fields (297), config.dbf open for exclusive use
//      (261 when another program holds it or it may not be written) and
//      holding the first record the counter goes into (256: a config.dbf
//      without a record is as empty as one without a header), and no limit
//      of the process cutting short a write that config.dbf, the table or
//      its index will take (check_write_limits: 31 for the file size limit).
//   2. The counter is stored and config.dbf synced (store_counter). The rows
//      are as they were: the next run finds the same duplicates and repairs
//      them whole, whatever the counter holds.
//   3. The compound index file is erased and its directory synced
//      (erase_compound_index). Velmor rebuilds a missing index; the rows are
//      still as they were. One that is there and cannot be erased ends the
//      run here with the erase's code: Velmor would trust it beside
//      renumbered rows.
//   4. The rows are renumbered, each written at the next positioning
//      (renumber_rows). A row whose number field one write could leave torn
//      at or above the stored counter, by a write cut short or a power loss
//      across a disk page, is written in pieces, as one act that no ending
//      signal or other program's open found by the watch interrupts
//      (table.h, set_torn_write_bound). Any mix of old and new rows, and
//      any row a cut write or a power loss tore, holds numbers below the
//      counter, and the next run renumbers what is still shared.
//   5. The table is synced: the repair is on the disk before the run goes
//      on, and so before it says it is shutting down.
// The "Deleting" line comes after the rows, where the user reads it.

// The first fresh number: above the record count and above every number.
// Over the rows in ascending order of number the highest is the last row,
// record count - 1 rows after the first: one skip walks there over the same
// index pages as single steps do, and one more step reaches the end as the
// walk row by row does.
std::int64_t first_fresh_number(TableDef& table, FieldDef& number) {
  StackFrame frame(kFirstFreshFrame);
  std::int64_t fresh = std::int64_t{record_count(table)} + 1;
  go_top(table);
  if (at_end(table)) return fresh;
  for (std::uint32_t left = record_count(table) - 1; left > 0;) {
    const std::uint32_t step = std::min<std::uint32_t>(left, 0x7FFFFFFF);
    skip_records(table, static_cast<std::int32_t>(step));
    left -= step;
  }
  read_fields({&number});
  fresh = std::max(fresh, std::int64_t{number.number} + 1);
  skip_records(table, 1);
  return fresh;
}

// Stores `counter` into the first record of config.dbf, open as the current
// table, and closes it: the record and the header are written, then synced.
void store_counter(TableDef& config, FieldDef& counter_field, std::int32_t counter) {
  StackFrame frame(0);
  read_fields({&counter_field});
  prepare_change(config);
  counter_field.number = counter;
  write_field(counter_field);
  close_table(config);
}

// Erases the table's compound index file where it is found, the erasure put
// on the disk: the path it was erased under, or none when there is none
// (gone between the look and the erase too). One that is there and cannot
// be erased (read-only, immutable, in a directory that may not be written)
// ends the run with the erase's code.
std::optional<std::string> erase_compound_index(const TableRepair& repair) {
  StackFrame frame(0);
  Files& files = *platform().files;
  std::string path;
  if (!locate_database(repair.compound_index, path)) return std::nullopt;
  const int erased = files.erase(path);
  if (erased == dos::kFileNotFound || erased == dos::kPathNotFound || !checked_call(erased)) return std::nullopt;
  checked_call(files.sync_directory(path));
  return path;
}

// The first row of each run keeps its number; the others are renumbered
// from `next_number` on, `rows_to_renumber` of them at most, so that no
// number at or above the stored counter is ever given out. Going back to
// the kept row after each change moves the changed row's index entry behind
// all others, and the next skip continues the run. From a kept row the walk
// goes on past every row whose number differs from the row before it, each
// becoming the kept row in turn, in one call.
void renumber_rows(const TableRepair& repair, std::int32_t next_number, std::uint32_t rows_to_renumber) {
  StackFrame frame(kRenumberRowsFrame);
  TableDef& table = repair.table;
  FieldDef& number = repair.number;
  go_top(table);
  std::int32_t kept_number = 0;
  std::uint32_t kept_record = 0;
  if (!at_end(table)) {
    read_fields({&number});
    const KeyedRow kept = skip_past_distinct_keys(table, number, DistinctWalk::kSkip);
    kept_number = kept.key;
    kept_record = kept.record;
  }
  std::uint32_t renumbered = 0;
  while (!at_end(table)) {
    read_fields({&number});
    if (number.number == kept_number && renumbered < rows_to_renumber) {
      ++renumbered;
      read_fields({&repair.name});
      write_message(
          Message().text(std::string("\t") + repair.fixing_line).table_text(trim_blanks(repair.name.text)));
      read_fields({&number});
      prepare_change(table);
      number.number = next_number++;
      write_field(number);
      go_to_record(table, kept_record);
      skip_records(table, 1);
    } else {
      const KeyedRow kept = skip_past_distinct_keys(table, number, DistinctWalk::kSkip);
      kept_number = kept.key;
      kept_record = kept.record;
    }
  }
}

void renumber(const TableRepair& repair, std::uint32_t rows_to_renumber) {
  StackFrame frame(kRenumberFrame);
  TableDef& table = repair.table;

  // The table may have waited at the question for any time: one that another
  // program has changed meanwhile is not the one scanned, and nothing is
  // written to it.
  check_table_unchanged(table);

  // The rows the scan counted receive the numbers from the first fresh one
  // on, and the counter the one after the last of them.
  const std::int64_t first_fresh = first_fresh_number(table, repair.number);
  const std::int64_t counter = first_fresh + rows_to_renumber;
  if (!number_fits(counter - 1, repair.number.width) || !number_fits(counter, repair.counter.width)) {
    run_time_error(err::kFieldOverflow);
    return;
  }
  TableDef& config = config_table();
  set_table_file(config, repair.config_path);
  open_table(config);
  if (record_count(config) == 0) {
    run_time_error(err::kTableTooShort);
    return;
  }
  check_write_limits(config, 0);
  check_write_limits(table, rows_to_renumber);

  store_counter(config, repair.counter, static_cast<std::int32_t>(counter));
  const std::optional<std::string> erased = erase_compound_index(repair);
  set_torn_write_bound(repair.number, static_cast<std::int32_t>(counter));
  renumber_rows(repair, static_cast<std::int32_t>(first_fresh), rows_to_renumber);
  sync_table(table);

  if (erased) {
    write_message("Deleting " + *erased);
  }
}

}  // namespace

void renumber_addresses(std::uint32_t rows_to_renumber, const std::string& config_path) {
  StackFrame frame(0);
  renumber(TableRepair{address_table(), address_number(), address_user_name(), "Fixing User: ",
                       config_laddr(), config_path, "address.cdx"},
           rows_to_renumber);
}

void renumber_groups(std::uint32_t rows_to_renumber, const std::string& config_path) {
  StackFrame frame(0);
  renumber(TableRepair{group_table(), group_number(), group_name(), "Fixing Group: ",
                       config_lgroup(), config_path, "group.cdx"},
           rows_to_renumber);
}

}  // namespace tamsk
