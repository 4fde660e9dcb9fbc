// The file writes of a whole repair, call by call, held to the reasons of
// their order. The order is the repair's promise to a power loss: for each
// table the counter is written into config.dbf and synced, then the compound
// index file is erased and its directory synced, and only then are the rows
// renumbered. A renumbered row whose one write, cut short, could leave its
// number reading at or above the stored counter is written in pieces, the
// low digits first (a write lands from its first byte on); one whose number
// field straddles a disk page (row 1386 here) in pieces split at the page,
// the side of the low digits first, and synced before the other side is
// written. Those syncs are shared: the later pieces of every such row wait
// for one sync, after which they are all written, with the header and its
// date, and the table is synced once more. So each written table takes at
// most two syncs, config.dbf one a repair, and each directory an erase
// changed one. The temporary indexes are never synced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

class RepairWriteCalls : public VelmorRun {
 protected:
  // 2,500 address rows and 800 group rows, numbered in a scattered order,
  // with runs of two and three rows that share a number and a few deleted
  // rows; config.dbf with both counters at 1.
  void write_directory() {
    std::vector<DbfRow> address;
    for (int r = 1; r <= 2500; ++r) {
      long long number = (r * 7919LL) % 2500 + 1;
      if (r % 41 == 0) number = ((r - 7) * 7919LL) % 2500 + 1;
      if (r % 97 == 0) number = ((r - 41) * 7919LL) % 2500 + 1;
      // Row 1386 shares row 1's number, 420; its number field straddles the
      // disk page boundary at 262144, after its fifth byte.
      if (r == 1386) number = (1 * 7919LL) % 2500 + 1;
      address.push_back(address_row("Name " + std::to_string(r), number, r % 53 == 0));
    }
    write_dbf("address.dbf", address_layout(), address);
    std::vector<DbfRow> group;
    for (int r = 1; r <= 800; ++r) {
      long long number = (r * 613LL) % 800 + 1;
      if (r % 29 == 0) number = ((r - 3) * 613LL) % 800 + 1;
      group.push_back(group_row("Group " + std::to_string(r), number, r % 31 == 0));
    }
    write_dbf("group.dbf", group_layout(), group);
    write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
    write_file("address.cdx", std::string("stale compound index"));
  }
};

bool is(const RecordedCall& call, FileCall kind, const std::string& path) {
  return call.kind == kind && call.path == path;
}

// The indexes of the calls of `kind` on `path`.
std::vector<std::size_t> calls_of(const std::vector<RecordedCall>& calls, FileCall kind, const std::string& path) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (is(calls[i], kind, path)) found.push_back(i);
  }
  return found;
}

// The records (from 1) whose bytes differ between two copies of a table.
std::set<std::uint32_t> records_changed(const std::vector<std::uint8_t>& before,
                                        const std::vector<std::uint8_t>& after, const TableGeometry& g) {
  std::set<std::uint32_t> changed;
  for (std::uint32_t r = 1; r <= g.record_count; ++r) {
    const auto at = static_cast<long>(g.record_at(r));
    const auto length = static_cast<long>(g.record_length);
    if (!std::equal(before.begin() + at, before.begin() + at + length, after.begin() + at)) changed.insert(r);
  }
  return changed;
}

TEST_F(RepairWriteCalls, KeepTheRepairsOrderWithTwoSyncsATable) {
  write_directory();
  const std::vector<std::uint8_t> address_before = read_file("address.dbf");
  const std::vector<std::uint8_t> group_before = read_file("group.dbf");
  ASSERT_EQ(run_once(), 0) << console_.text;
  ASSERT_NE(console_.text.find("Fixing User: "), std::string::npos);
  ASSERT_NE(console_.text.find("Fixing Group: "), std::string::npos);
  const std::vector<RecordedCall>& calls = recorder_.calls();

  // The temporary indexes: made, written, erased, never synced.
  for (const char* index : {"temp0000.fdx", "temp0001.fdx"}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(calls_of(calls, FileCall::kCreate, index).size(), 1u);
    EXPECT_FALSE(calls_of(calls, FileCall::kWrite, index).empty());
    EXPECT_EQ(calls_of(calls, FileCall::kErase, index).size(), 1u);
    EXPECT_TRUE(calls_of(calls, FileCall::kSync, index).empty());
  }
  // config.dbf once a repair; the directory of the erased compound index
  // once, right after its erasure.
  const std::vector<std::size_t> config_syncs = calls_of(calls, FileCall::kSync, "config.dbf");
  EXPECT_EQ(config_syncs.size(), 2u);
  const std::vector<std::size_t> erased = calls_of(calls, FileCall::kErase, "address.cdx");
  const std::vector<std::size_t> directory_syncs = calls_of(calls, FileCall::kSyncDirectory, "address.cdx");
  ASSERT_EQ(erased.size(), 1u);
  ASSERT_EQ(directory_syncs.size(), 1u);
  EXPECT_EQ(directory_syncs[0], erased[0] + 1);

  struct Repaired {
    const char* table;
    std::vector<std::uint8_t> before;
    std::size_t config_sync;  // of the counter stored for it
    std::uint32_t row_across_a_page;  // 0: none
  };
  for (const Repaired& repaired : {Repaired{"address.dbf", address_before, config_syncs.at(0), 1386},
                                   Repaired{"group.dbf", group_before, config_syncs.at(1), 0}}) {
    SCOPED_TRACE(repaired.table);
    const std::string table = repaired.table;
    const TableGeometry g = geometry_of(repaired.before);
    // The writes of each record, in order; the header's.
    std::map<std::uint32_t, std::vector<std::size_t>> row_writes;
    std::vector<std::size_t> header_writes;
    for (const std::size_t i : calls_of(calls, FileCall::kWrite, table)) {
      if (calls[i].offset < g.header_length) {
        EXPECT_EQ(calls[i].offset, 0u);
        EXPECT_EQ(calls[i].bytes, 12u);
        header_writes.push_back(i);
        continue;
      }
      row_writes[static_cast<std::uint32_t>((calls[i].offset - g.header_length) / g.record_length) + 1].push_back(i);
    }
    ASSERT_FALSE(row_writes.empty());
    std::size_t first_row_write = calls.size();
    std::size_t last_row_write = 0;
    for (const auto& [record, writes] : row_writes) {
      first_row_write = std::min(first_row_write, writes.front());
      last_row_write = std::max(last_row_write, writes.back());
    }

    // The counter stored and synced, and the compound index erased, before
    // the first row changes.
    EXPECT_LT(repaired.config_sync, first_row_write);
    if (table == "address.dbf") {
      EXPECT_LT(repaired.config_sync, erased[0]);
      EXPECT_LT(directory_syncs[0], first_row_write);
    }

    // The rows written are the rows changed, each in writes that cover its
    // record once, from its first byte to its last.
    std::set<std::uint32_t> written;
    for (const auto& [record, writes] : row_writes) {
      written.insert(record);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
      for (const std::size_t i : writes) spans.emplace_back(calls[i].offset, calls[i].offset + calls[i].bytes);
      std::sort(spans.begin(), spans.end());
      std::uint64_t at = g.record_at(record);
      for (const auto& [from, to] : spans) {
        EXPECT_EQ(from, at) << "record " << record;
        at = to;
      }
      EXPECT_EQ(at, g.record_at(record) + g.record_length) << "record " << record;
    }
    EXPECT_EQ(written, records_changed(repaired.before, read_file(table), g));
    EXPECT_GT(std::count_if(row_writes.begin(), row_writes.end(), [](const auto& row) { return row.second.size() > 1; }),
              0)
        << "rows in pieces, the low digits first";

    // At most two syncs: the one the later pieces of the rows across a page
    // wait for, and the last, after every row and the dated header.
    const std::vector<std::size_t> syncs = calls_of(calls, FileCall::kSync, table);
    ASSERT_GE(syncs.size(), 1u);
    EXPECT_LE(syncs.size(), 2u);
    EXPECT_GT(syncs.back(), last_row_write);
    ASSERT_FALSE(header_writes.empty());
    EXPECT_GT(header_writes.front(), last_row_write);
    EXPECT_LT(header_writes.front(), syncs.back());
    // After it only the close's header, the same bytes, needing no sync.
    for (const std::size_t i : header_writes) {
      if (i > syncs.back()) {
        EXPECT_EQ(calls[i].digest, calls[header_writes.front()].digest);
      }
    }
    if (repaired.row_across_a_page != 0) {
      ASSERT_EQ(syncs.size(), 2u);
      const std::vector<std::size_t>& straddling = row_writes.at(repaired.row_across_a_page);
      EXPECT_LT(straddling.front(), syncs[0]) << "the side of the low digits first";
      EXPECT_GT(straddling.back(), syncs[0]) << "the other side after the sync";
      // After the first sync only the later pieces of rows begun before it.
      for (const auto& [record, writes] : row_writes) {
        if (writes.back() > syncs[0]) {
          EXPECT_LT(writes.front(), syncs[0]) << "record " << record;
        }
      }
    } else {
      EXPECT_EQ(syncs.size(), 1u) << "no row across a page";
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
