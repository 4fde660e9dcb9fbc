#include "app/scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/names.h"
#include "console/console.h"
#include "console/stack_guard.h"
#include "table/table.h"

namespace tamsk {
namespace {

// The walk of both scans, as the walk row by row that it stands for: each
// row in turn is remembered and paired with every row after it that has the
// same number, then the walk goes back to it and one row on. A run of k rows
// is walked about k * k / 2 times and yields every pair once.
//
// Going back to the remembered row and one row forward always happens, even
// where the walk stands on that row already: it is where the index finds its
// place again, and the pages it reads for that decide which pages its cache
// keeps and writes back later.

// The row stepped from and the two references: rounded up.
constexpr int kWalkFrame = 32;

// Walks on from the current row, whose number `number` holds, to the next
// row whose number is that of the row before it. Returns that row before it,
// the first of the pair, and leaves the table on the second with its number
// in `number`; nothing at the end.
std::optional<KeyedRow> walk_to_next_shared_number(TableDef& table, FieldDef& number) {
  StackFrame frame(kWalkFrame);
  for (;;) {
    const KeyedRow remembered = skip_past_distinct_keys(table, number, DistinctWalk::kBackAndForth);
    if (at_end(table)) return std::nullopt;
    read_fields({&number});
    if (number.number == remembered.key) return remembered;
    // A row whose number the index could not give, and it differs: back to
    // the remembered row and forth again, as after every other row. Its
    // number is read already.
    go_to_record(table, remembered.record);
    skip_records(table, 1);
  }
}

// The later record, the count of lines, the remembered row and six
// references.
constexpr int kReportFrame = 64;

// Writes one line for the pair of `remembered` with the row the table stands
// on (the second of the pair) and with each row after it of the same number,
// then goes back to `remembered` and one row on, reading that row's number:
// where the walk goes on. The remembered row's name is read only here, by
// going back to it and forth again: nothing changes during the scan, so it is
// the name it had, and a row without a duplicate costs no read of its name.
// Returns the number of lines. `remembered_name` is only room, kept across
// runs so that remembering a name reuses it.
std::uint32_t report_pairs_of_run(TableDef& table, FieldDef& number, FieldDef& name,
                                  std::string_view line_start, KeyedRow remembered,
                                  std::string& remembered_name) {
  StackFrame frame(kReportFrame);
  const std::uint32_t later_record = record_number(table);
  go_to_record(table, remembered.record);
  read_fields({&name});
  remembered_name = name.text;
  go_to_record(table, later_record);
  std::uint32_t lines = 0;
  do {
    read_fields({&name});
    write_message(Message()
                      .text(std::string(line_start) + "Duplicate: ")
                      .table_text(trim_blanks(remembered_name))
                      .text(", ")
                      .table_text(trim_blanks(name.text)));
    ++lines;
    skip_records(table, 1);
    if (at_end(table)) break;
    read_fields({&number});
  } while (number.number == remembered.key);
  go_to_record(table, remembered.record);
  skip_records(table, 1);
  read_fields({&number});
  return lines;
}

// The remembered name (40 characters, the longest name field), the count of
// rows to renumber, the number of the run last counted, the remembered row
// and four references: rounded up.
constexpr int kScanFrame = 104;

std::uint32_t scan_duplicates(TableDef& table, FieldDef& number, FieldDef& name,
                              std::string_view line_start) {
  StackFrame frame(kScanFrame);
  std::uint32_t rows_to_renumber = 0;
  std::optional<std::int32_t> counted_number;
  std::string remembered_name;
  go_top(table);
  if (at_end(table)) return 0;
  read_fields({&number});
  while (const std::optional<KeyedRow> remembered = walk_to_next_shared_number(table, number)) {
    const std::uint32_t lines = report_pairs_of_run(table, number, name, line_start, *remembered, remembered_name);
    // The first row of a run pairs with all k - 1 others: the rows the
    // repair renumbers. Its later rows are paired again with the rows after
    // them.
    if (counted_number != remembered->key) {
      rows_to_renumber += lines;
      counted_number = remembered->key;
    }
  }
  return rows_to_renumber;
}

}  // namespace

std::uint32_t scan_address_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(address_table(), address_number(), address_user_name(), "");
}

std::uint32_t scan_group_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(group_table(), group_number(), group_name(), "\t");
}

}  // namespace tamsk
