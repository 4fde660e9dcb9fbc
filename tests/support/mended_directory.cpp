/*
 * Compares two in-memory snapshots of a directory and collects what is wrong as lines of text.
 * Field offsets come from the original's descriptors, so a damaged header in the later snapshot
 * cannot shift them. config.dbf is checked first and its counters then serve as the bounds for the
 * row numbers of the other two tables. A missing table ends the check at once, while other
 * problems add up.
 */
#include "tests/support/mended_directory.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/support/dbf_writer.h"

namespace tamsk::testing {
namespace {

// Where a field begins in each record of a table, from the file's own
// descriptors; -1 when the table has no such field.
int field_offset(const std::vector<std::uint8_t>& table, const std::string& name) {
  // Byte 0 of a DBF record is its deleted flag, so the first field begins at 1.
  int offset = 1;
  // Descriptors take 32 bytes each from byte 32 on, up to the 0x0D that closes them; the size test
  // keeps a cut-off table from being read past its end.
  for (std::size_t at = 32; at + 32 <= table.size() && table[at] != 0x0D; at += 32) {
    std::string here;
    for (std::size_t i = 0; i < 11 && table[at + i] != 0; ++i) here += static_cast<char>(std::tolower(table[at + i]));
    if (here == name) return offset;
    // Byte 16 of a descriptor is the field's length: after a first field of 20 bytes the second
    // begins at 21.
    offset += table[at + 16];
  }
  return -1;
}

// Whether every byte of `now` outside the 8-byte fields at `offsets` of each
// record and outside the date of the last update is `before`'s, the size
// included; says what differs into `wrong`.
void check_other_bytes(const std::string& table, const std::vector<std::uint8_t>& before,
                       const std::vector<std::uint8_t>& now, const std::vector<int>& offsets, std::ostream& wrong) {
  if (now.size() != before.size()) {
    wrong << table << ": size " << now.size() << " instead of " << before.size() << "\n";
    return;
  }
  const TableGeometry g = geometry_of(before);
  const auto in_a_field = [&](std::uint64_t i) {
    // The header and whatever follows the last record belong to no field. The test for a zero
    // record length also protects the modulo below.
    if (i < g.header_length || g.record_length == 0 || i >= g.record_at(g.record_count + 1)) return false;
    // With a header of 100 bytes and records of 50, byte 163 is byte 13 of its record, inside a
    // field at offset 10 (10 to 17).
    const std::uint64_t within = (i - g.header_length) % g.record_length;
    for (const int offset : offsets) {
      // An offset of -1, a field that was not found, excuses no byte.
      if (offset >= 0 && within >= static_cast<std::uint64_t>(offset) &&
          within < static_cast<std::uint64_t>(offset + 8)) {
        return true;
      }
    }
    return false;
  };
  for (std::uint64_t i = 0; i < now.size(); ++i) {
    // Bytes 1 to 3 of a DBF header are the date of the last update.
    if (now[i] == before[i] || (i >= 1 && i <= 3) || in_a_field(i)) continue;
    wrong << table << ": byte " << i << " changed outside the number fields\n";
    return;
  }
}

// The 8-character field at `offset` of every record, as text.
std::vector<std::string> field_texts(const std::vector<std::uint8_t>& table, int offset) {
  std::vector<std::string> texts;
  const std::uint32_t records = geometry_of(table).record_count;
  for (std::uint32_t r = 1; r <= records; ++r) texts.push_back(field_text(table, r, offset, 8));
  return texts;
}

}  // namespace

std::string directory_problems(const DirectoryFiles& original, const DirectoryFiles& now, const VelmorPaths& paths,
                               const RunLeft& left) {
  std::ostringstream wrong;
  if (left.no_file_left) {
    for (const auto& [path, bytes] : now) {
      if (original.count(path) == 0) wrong << "left behind: " << path << "\n";
    }
  }
  for (const std::string* table : {&paths.address, &paths.group, &paths.config}) {
    if (original.count(*table) == 0 || now.count(*table) == 0) {
      wrong << *table << ": not there\n";
      // The checks below need all three tables in both snapshots, so nothing more can be compared.
      return wrong.str();
    }
  }

  const std::vector<std::uint8_t>& config = now.at(paths.config);
  const std::vector<std::uint8_t>& config_before = original.at(paths.config);
  const int laddr = field_offset(config_before, "laddr");
  const int lgroup = field_offset(config_before, "lgroup");
  check_other_bytes(paths.config, config_before, config, {laddr, lgroup}, wrong);
  if (left.repaired != nullptr) {
    for (const int counter : {laddr, lgroup}) {
      const std::string text = field_text(config, 1, counter, 8);
      if (text != field_text(config_before, 1, counter, 8) &&
          text != field_text(left.repaired->at(paths.config), 1, counter, 8)) {
        wrong << paths.config << ": counter \"" << text << "\" neither as it was nor as the whole repair leaves it\n";
      }
    }
  }

  // Counted over both tables together, so the allowance is not renewed for the second one.
  std::size_t torn_rows = 0;
  for (const auto& [table, counter, compound_index] :
       {std::tuple{paths.address, laddr, std::string("address.cdx")},
        std::tuple{paths.group, lgroup, std::string("group.cdx")}}) {
    const std::vector<std::uint8_t>& before = original.at(table);
    const std::vector<std::uint8_t>& after = now.at(table);
    const int offset = field_offset(before, "number");
    check_other_bytes(table, before, after, {offset}, wrong);
    // The size is already reported, and the row-by-row comparison below relies on both snapshots
    // having the same rows.
    if (after.size() != before.size()) continue;

    const std::int32_t stored = field_numbers(config, counter, 8)[0];
    const std::vector<std::string> was = field_texts(before, offset);
    const std::vector<std::string> texts = field_texts(after, offset);
    const std::vector<std::int32_t> numbers = field_numbers(after, offset, 8);
    if (left.repaired != nullptr) {
      const std::vector<std::string> whole = field_texts(left.repaired->at(table), offset);
      for (std::size_t r = 0; r < texts.size(); ++r) {
        if (texts[r] == was[r] || (r < whole.size() && texts[r] == whole[r])) continue;
        // A number at or above the counter is reported without using up the allowance. With
        // torn_rows = 1, the first mixed row below the counter passes and the second is reported.
        if (numbers[r] >= stored || ++torn_rows > left.torn_rows) {
          wrong << table << " row " << r + 1 << " holds \"" << texts[r] << "\"\n";
        }
      }
    }
    const bool changed = texts != was;
    if (left.finished && !all_distinct(numbers)) wrong << table << ": rows share a number\n";
    const std::int32_t top = highest(numbers);
    // The counter must be strictly greater: with 7 as the highest number, 7 is reported and 8
    // passes. A stopped run that changed no row is not held to this.
    if ((left.finished || changed) && stored <= top) {
      wrong << table << ": counter " << stored << " not above " << top << "\n";
    }
    if (changed && left.compound_indexes_kept.count(compound_index) == 0) {
      for (const std::string& place : {compound_index, "DATA/" + compound_index}) {
        if (now.count(place) != 0) wrong << place << " left beside changed rows\n";
      }
    }
  }
  return wrong.str();
}

}  // namespace tamsk::testing
