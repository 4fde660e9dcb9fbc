#include "app/scan.h"

#include <cstdint>

#include "console/console.h"
#include "console/stack_guard.h"
#include "table/table.h"

namespace tamsk {
namespace {

// The walk of both scans. Each row in turn is remembered and paired with every
// row after it that has the same number, so a run of k rows is walked about
// k * k / 2 times and yields every pair once.
//
// The remembered row's name is read only once a row with the same number
// follows it, by going back to it and forth again: nothing changes during
// the scan, so it is the name it had when it was remembered, and a row
// without a duplicate costs no read of its name.
//
// Going back to the remembered row and one row forward stands on the row
// after it. When the row after it already differed, the walk stands there
// (or at the end) already, so it moves only after a run of equal numbers.
bool scan_duplicates(TableDef& table, FieldDef& number, FieldDef& name, std::string_view line_start) {
  StackFrame frame(96);
  bool result = true;
  // Kept across rows so that remembering a name reuses its room.
  std::string remembered_name;
  go_top(table);
  while (!at_end(table)) {
    const std::uint32_t remembered_record = record_number(table);
    read_fields({&number});
    const std::int32_t remembered_number = number.number;
    bool name_remembered = false;
    bool one_step = true;
    for (;; one_step = false) {
      skip_records(table, 1);
      if (at_end(table)) break;
      read_fields({&number});
      if (number.number != remembered_number) break;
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
      write_text(std::string(line_start) + "Duplicate: " + trim_blanks(remembered_name) + ", " +
                 trim_blanks(name.text));
      result = false;
    }
    if (!one_step) {
      go_to_record(table, remembered_record);
      skip_records(table, 1);
    }
  }
  return result;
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

bool scan_address_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(address_table(), address_number(), address_user_name(), "");
}

bool scan_group_duplicates() {
  StackFrame frame(0);
  return scan_duplicates(group_table(), group_number(), group_name(), "\t");
}

}  // namespace tamsk
