#include "app/repair.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/locate.h"
#include "app/main_sequence.h"
#include "app/scan.h"
#include "console/console.h"
#include "console/stack_guard.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tamsk {
namespace {

struct RepairKind {
  TableDef& table;
  FieldDef& number;
  FieldDef& name;
  const char* fixing_line;  // follows the TAB
  FieldDef& counter;        // in config.dbf
  const char* compound_index;
  std::string& compound_index_path;
};

// One more than `value`, wrapping as the 32-bit counter does; a value that no
// longer fits the field ends the run when it is written.
std::int32_t plus_one(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

// The next number, the kept number and record, the steps left and the step
// (4 bytes each), the table, field and kind references: rounded up.
constexpr int kRenumberFrame = 64;

void renumber(const RepairKind& kind, std::uint32_t rows_to_renumber) {
  StackFrame frame(kRenumberFrame);
  TableDef& table = kind.table;
  FieldDef& number = kind.number;

  // The table may have waited at the question for any time: one that another
  // program has changed meanwhile is not the one scanned, and nothing is
  // written to it.
  check_table_unchanged(table);

  // The first fresh number lies above the record count and above every number.
  // Over the rows in ascending order of number it ends as the last row, the
  // highest number, alone makes it. That row is record count - 1 rows after
  // the first: one skip walks there over the same index pages as single
  // steps do, and one more step reaches the end as the walk row by row does.
  std::int32_t next_number = static_cast<std::int32_t>(record_count(table) + 1u);
  go_top(table);
  if (!at_end(table)) {
    for (std::uint32_t left = record_count(table) - 1; left > 0;) {
      const std::uint32_t step = std::min<std::uint32_t>(left, 0x7FFFFFFF);
      skip_records(table, static_cast<std::int32_t>(step));
      left -= step;
    }
    read_fields({&number});
    if (number.number >= next_number) next_number = plus_one(number.number);
    skip_records(table, 1);
  }

  // The first row of each run keeps its number; the others are renumbered.
  // Going back to the kept row after each change moves the changed row's
  // index entry behind all others, and the next skip continues the run.
  // From a kept row the walk goes on past every row whose number differs
  // from the row before it, each becoming the kept row in turn, in one call.
  go_top(table);
  std::int32_t kept_number = 0;
  std::uint32_t kept_record = 0;
  if (!at_end(table)) {
    read_fields({&number});
    const KeyedRow kept = skip_past_distinct_keys(table, number, DistinctWalk::kSkip);
    kept_number = kept.key;
    kept_record = kept.record;
  }
  // The scan counted the rows to renumber; the walk renumbers no more than
  // those, so no number above the ones counted is ever given out.
  std::uint32_t renumbered = 0;
  while (!at_end(table)) {
    read_fields({&number});
    if (number.number == kept_number && renumbered < rows_to_renumber) {
      ++renumbered;
      read_fields({&kind.name});
      write_newline();
      write_text(std::string("\t") + kind.fixing_line + trim_blanks(kind.name.text));
      read_fields({&number});
      prepare_change(table);
      number.number = next_number;
      write_field(number);
      next_number = plus_one(next_number);
      go_to_record(table, kept_record);
      skip_records(table, 1);
    } else {
      const KeyedRow kept = skip_past_distinct_keys(table, number, DistinctWalk::kSkip);
      kept_number = kept.key;
      kept_record = kept.record;
    }
  }

  // The counter is stored only for the table as renumbered: one changed by
  // another program during the walk ends the run before it is written.
  check_table_unchanged(table);

  // The counter goes into the first record of config.dbf.
  TableDef& config = config_table();
  set_table_file(config, run_paths().config_path);
  open_table(config);
  read_fields({&kind.counter});
  prepare_change(config);
  kind.counter.number = next_number;
  write_field(kind.counter);
  close_table(config);

  if (locate_database(kind.compound_index, kind.compound_index_path) &&
      platform().files->erase(kind.compound_index_path) == 0) {
    write_newline();
    write_text("Deleting " + kind.compound_index_path);
  }
}

}  // namespace

void renumber_addresses(std::uint32_t rows_to_renumber) {
  StackFrame frame(0);
  renumber(RepairKind{address_table(), address_number(), address_user_name(), "Fixing User: ",
                      config_laddr(), "address.cdx", run_paths().address_cdx_path},
           rows_to_renumber);
}

void renumber_groups(std::uint32_t rows_to_renumber) {
  StackFrame frame(0);
  renumber(RepairKind{group_table(), group_number(), group_name(), "Fixing Group: ",
                      config_lgroup(), "group.cdx", run_paths().group_cdx_path},
           rows_to_renumber);
}

}  // namespace tamsk
