// The scan and the repair against the walk row by row that they stand for
// (every row its own skip, the scan back to each remembered row and forth
// again, the first fresh number from a walk over every row), on a table
// whose index holds more blocks than its page cache: the index is searched
// from its root as often, its file is read block by block in the same order,
// the same lines are written, and every write of the repair (the renumbered
// rows, the index blocks written back as the cache makes room and at close,
// the counter) is the same call.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/names.h"
#include "app/repair.h"
#include "app/scan.h"
#include "console/console.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/call_recorder.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::string kIndex = "temp0001.fdx";

// The scan as the straightforward walk: each row remembered, paired with the
// rows after it of the same number, then back to it and one row on. Returns
// the rows to renumber: those whose number is that of the row before them.
std::uint32_t scan_row_by_row() {
  TableDef& table = group_table();
  FieldDef& number = group_number();
  FieldDef& name = group_name();
  std::uint32_t rows_to_renumber = 0;
  bool first = true;
  std::int32_t previous_number = 0;
  go_top(table);
  while (!at_end(table)) {
    const std::uint32_t remembered = record_number(table);
    read_fields({&number});
    const std::int32_t remembered_number = number.number;
    if (!first && remembered_number == previous_number) ++rows_to_renumber;
    first = false;
    previous_number = remembered_number;
    std::string remembered_name;
    bool name_read = false;
    for (;;) {
      skip_records(table, 1);
      if (at_end(table)) break;
      read_fields({&number});
      if (number.number != remembered_number) break;
      if (!name_read) {
        const std::uint32_t later = record_number(table);
        go_to_record(table, remembered);
        read_fields({&name});
        remembered_name = name.text;
        name_read = true;
        go_to_record(table, later);
      }
      read_fields({&name});
      write_message("\tDuplicate: " + trim_blanks(remembered_name) + ", " + trim_blanks(name.text));
    }
    go_to_record(table, remembered);
    skip_records(table, 1);
  }
  return rows_to_renumber;
}

// The group repair as the straightforward walk, without its lines: the
// counter stored first, then the rows renumbered, each written as the
// repair writes it, and the table synced with its header.
void renumber_row_by_row(std::uint32_t rows_to_renumber) {
  TableDef& table = group_table();
  FieldDef& number = group_number();
  std::int32_t next = static_cast<std::int32_t>(record_count(table) + 1u);
  for (go_top(table); !at_end(table); skip_records(table, 1)) {
    read_fields({&number});
    if (number.number >= next) next = number.number + 1;
  }
  TableDef& config = config_table();
  set_table_file(config, "config.dbf");
  open_table(config);
  read_fields({&config_lgroup()});
  prepare_change(config);
  config_lgroup().number = next + static_cast<std::int32_t>(rows_to_renumber);
  write_field(config_lgroup());
  close_table(config);
  set_torn_write_bound(number, config_lgroup().number);
  go_top(table);
  std::int32_t kept_number = 0;
  std::uint32_t kept = 0;
  if (!at_end(table)) {
    read_fields({&number});
    kept_number = number.number;
    kept = record_number(table);
    skip_records(table, 1);
  }
  while (!at_end(table)) {
    read_fields({&number});
    if (number.number == kept_number) {
      read_fields({&group_name()});
      read_fields({&number});
      prepare_change(table);
      number.number = next++;
      write_field(number);
      go_to_record(table, kept);
    } else {
      kept_number = number.number;
      kept = record_number(table);
    }
    skip_records(table, 1);
  }
  sync_table(table);
}

struct Calls {
  std::vector<std::string> index_reads;  // offset and length of each read of the index
  std::vector<std::string> writes;       // file, offset, length and digest of each write
  std::string lines;
  std::uint32_t rows_to_renumber = 0;
  // Searches of the index from its root during the scan and the repair: the
  // walk row by row finds the remembered row again from the root at every
  // edge of a leaf.
  std::uint64_t scan_descents = 0;
  std::uint64_t repair_descents = 0;
  // Reads of the table's records during the scan.
  std::uint64_t scan_record_reads = 0;
};

// The rows named in the scan's lines, each once.
std::set<std::string> rows_named(const std::string& lines) {
  std::set<std::string> rows;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find("Duplicate: ");
    if (start == std::string::npos) continue;
    std::string pair = line.substr(start + 11);
    if (!pair.empty() && pair.back() == '\r') pair.pop_back();
    const std::size_t comma = pair.find(", ");
    rows.insert(pair.substr(0, comma));
    rows.insert(pair.substr(comma + 2));
  }
  return rows;
}

class WalkModel : public ProcessTest {
 protected:
  // 120,000 group rows in scattered order, one in a hundred sharing the
  // number of another row, some of them in runs of three: an index of three
  // levels (a root over two branch pages over 355 leaves) in 120 blocks of
  // three pages, more than the cache keeps.
  void write_directory() {
    std::vector<DbfRow> rows;
    for (int r = 1; r <= 120000; ++r) {
      long long number = (r * 7919LL) % 120000 + 1;
      if (r % 100 == 0) number = ((r - 37) * 7919LL) % 120000 + 1;
      if (r % 700 == 0) number = ((r - 137) * 7919LL) % 120000 + 1;
      rows.push_back(group_row("Group " + std::to_string(r), number, r % 61 == 0));
    }
    write_dbf("group.dbf", group_layout(), rows);
    write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
    std::filesystem::remove(kIndex);
  }

  static IndexTree& index_tree() { return group_index().index->tree(); }

  // Builds and opens the index, scans and repairs the table, closes it.
  Calls run(bool straightforward) {
    write_directory();
    reset_process(MemoryPool::kDefaultCapacity);
    console_.text.clear();
    CallRecorder recorder(files_);
    platform().files = &recorder;
    open_indexed_groups(kIndex);
    go_top(group_table());
    const std::uint64_t descents = index_tree().descents();
    const std::size_t calls_before_scan = recorder.calls().size();
    const std::uint32_t rows_to_renumber =
        straightforward ? scan_row_by_row() : scan_group_duplicates();
    const std::uint64_t scan_descents = index_tree().descents() - descents;
    std::uint64_t scan_record_reads = 0;
    for (std::size_t i = calls_before_scan; i < recorder.calls().size(); ++i) {
      scan_record_reads += recorder.calls()[i].kind == FileCall::kRead && recorder.calls()[i].path == "group.dbf";
    }
    const std::size_t scanned = console_.text.size();
    const std::uint64_t scanned_descents = index_tree().descents();
    if (straightforward) {
      renumber_row_by_row(rows_to_renumber);
    } else {
      renumber_groups(rows_to_renumber, "config.dbf");
    }
    const std::uint64_t repair_descents = index_tree().descents() - scanned_descents;
    close_table(group_table());
    platform().files = &files_;

    Calls calls;
    calls.rows_to_renumber = rows_to_renumber;
    calls.scan_descents = scan_descents;
    calls.repair_descents = repair_descents;
    calls.scan_record_reads = scan_record_reads;
    calls.lines = console_.text.substr(0, scanned);
    for (const RecordedCall& call : recorder.calls()) {
      if (call.kind == FileCall::kRead && call.path == kIndex) {
        calls.index_reads.push_back(std::to_string(call.offset) + " " + std::to_string(call.bytes));
      }
      if (call.kind == FileCall::kWrite) {
        calls.writes.push_back(call.path + " " + std::to_string(call.offset) + " " +
                               std::to_string(call.bytes) + " " + std::to_string(call.digest));
      }
    }
    return calls;
  }
};

TEST_F(WalkModel, ScanAndRepairReadAndWriteAsTheWalkRowByRow) {
  const Calls model = run(true);
  const Calls program = run(false);
  ASSERT_GT(model.index_reads.size(), 200u) << "the cache reads blocks again: it was too small to keep them";
  EXPECT_EQ(program.lines, model.lines);
  EXPECT_EQ(program.rows_to_renumber, model.rows_to_renumber);
  EXPECT_GT(model.rows_to_renumber, 1000u);
  EXPECT_EQ(program.scan_descents, model.scan_descents);
  EXPECT_EQ(program.repair_descents, model.repair_descents);
  EXPECT_EQ(program.index_reads, model.index_reads);
  EXPECT_EQ(program.writes, model.writes);
  EXPECT_GT(model.writes.size(), 1000u);
  // The walk goes back to the first row of each pair it reports, and forth
  // again to the second, and the index finds its place by a row's key: each
  // row is read once, the rows held before taken again without a read (the
  // runs here are of two and three rows).
  EXPECT_EQ(program.scan_record_reads, rows_named(program.lines).size());
}

}  // namespace
}  // namespace tamsk::testing
