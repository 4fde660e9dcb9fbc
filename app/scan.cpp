#include "app/scan.h"

#include <cstdint>

#include "console/console.h"
#include "console/stack_guard.h"
#include "table/table.h"

namespace tamsk {
namespace {

// The remembered name (40 characters, the longest name field), the
// remembered and the later record, the remembered number, the count of rows
// to renumber and the number of the run last counted, five flags and four
// references: rounded up.
constexpr int kScanFrame = 104;

// The walk of both scans. Each row in turn is remembered and paired with every
// row after it that has the same number, so a run of k rows is walked about
// k * k / 2 times and yields every pair once.
//
// The remembered row's name is read only once a row with the same number
// follows it, by going back to it and forth again: nothing changes during
// the scan, so it is the name it had when it was remembered, and a row
// without a duplicate costs no read of its name.
//
// The rows to renumber are those the first row of each run is paired with:
// k - 1 of a run of k, as the repair renumbers them.
//
// Going back to the remembered row and one row forward always happens, even
// where the walk stands on that row already: it is where the index finds its
// place again, and the pages it reads for that decide which pages its cache
// keeps and writes back later. The number of a row whose next row differed
// is that row's number again after the step back and forth, so it is not
// read twice.
std::uint32_t scan_duplicates(TableDef& table, FieldDef& number, FieldDef& name,
                              std::string_view line_start) {
  StackFrame frame(kScanFrame);
  std::uint32_t rows_to_renumber = 0;
  bool run_counted = false;
  std::int32_t counted_number = 0;
  // Kept across rows so that remembering a name reuses its room.
  std::string remembered_name;
  go_top(table);
  // True while `number` holds the current row's number already.
  bool number_read = false;
  while (!at_end(table)) {
    std::uint32_t remembered_record = record_number(table);
    if (!number_read) read_fields({&number});
    std::int32_t remembered_number = number.number;
    number_read = false;
    // Past every row whose next row has another number in one call, going
    // back and forth at each as below; it stops one row after the row it
    // leaves remembered, on a row that may share its number (or at the end).
    bool stepped = skip_past_distinct_keys(table, number, DistinctWalk::kBackAndForth,
                                           &remembered_record, &remembered_number);
    if (stepped && at_end(table)) break;
    bool name_remembered = false;
    bool one_step = true;
    // The first row of a run pairs with all others; its later rows are
    // paired again with the rows after them.
    const bool first_of_run = !run_counted || counted_number != remembered_number;
    for (;; one_step = false) {
      if (!stepped) skip_records(table, 1);
      stepped = false;
      if (at_end(table)) break;
      read_fields({&number});
      if (number.number != remembered_number) {
        number_read = one_step;
        break;
      }
      if (!name_remembered) {
        const std::uint32_t later_record = record_number(table);
        go_to_record(table, remembered_record);
        read_fields({&name});
        remembered_name = name.text;
        name_remembered = true;
        go_to_record(table, later_record);
      }
      read_fields({&name});
      write_newline();
      write_message(Message()
                        .text(std::string(line_start) + "Duplicate: ")
                        .table_text(trim_blanks(remembered_name))
                        .text(", ")
                        .table_text(trim_blanks(name.text)));
      if (first_of_run) {
        ++rows_to_renumber;
        run_counted = true;
        counted_number = remembered_number;
      }
    }
    go_to_record(table, remembered_record);
    skip_records(table, 1);
  }
  return rows_to_renumber;
}

}  // namespace

std::string trim_blanks(std::string_view text) {
  StackFrame frame(0);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  return std::string(text.substr(begin, end - begin));
}

std::uint32_t scan_address_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(address_table(), address_number(), address_user_name(), "");
}

std::uint32_t scan_group_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(group_table(), group_number(), group_name(), "\t");
}

}  // namespace tamsk
