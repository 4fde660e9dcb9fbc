// The file writes of a whole repair, call by call, against a stored list
// (tests/data/repair_write_calls.txt): for each write the file, the offset,
// the length and a digest of the bytes, in order, with the files created and
// erased and every sync. The directory is large enough for indexes of several
// leaves, so the list holds the tree writes of both builds, every renumbered
// record, the changed index blocks that the pool takes back for the group
// table's build (in the pool's order of use) and those written back at close
// (in the page cache's order).
//
// The order is the repair's promise to a power loss: for each table the
// counter is written into config.dbf and synced, then the compound index
// file is erased and its directory synced, and only then are the rows
// renumbered, the table synced after the last of them. Any of those steps cut
// short leaves a state the next run mends. A renumbered row whose one write,
// cut short, could leave its number reading at or above the stored counter
// is written in two pieces, the low digits first (a write lands from its
// first byte on); row 1386, whose number field straddles a disk page, in two
// pieces split at the page, the one with the low digits first and synced, so
// that no torn field can read as a number at or above the stored counter.
// The headers' dates go at the close, each followed by its sync.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

  // One line per create, write, erase and sync, in the order made.
  std::vector<std::string> write_calls() const {
    std::vector<std::string> lines;
    for (const RecordedCall& call : recorder_.calls()) {
      char line[512];
      switch (call.kind) {
        case FileCall::kCreate:
          std::snprintf(line, sizeof line, "create %s", call.path.c_str());
          break;
        case FileCall::kErase:
          std::snprintf(line, sizeof line, "erase %s", call.path.c_str());
          break;
        case FileCall::kSync:
          std::snprintf(line, sizeof line, "sync %s", call.path.c_str());
          break;
        case FileCall::kSyncDirectory:
          std::snprintf(line, sizeof line, "sync_directory %s", call.path.c_str());
          break;
        case FileCall::kWrite:
          std::snprintf(line, sizeof line, "write %s %llu %zu %016llx", call.path.c_str(),
                        static_cast<unsigned long long>(call.offset), call.bytes,
                        static_cast<unsigned long long>(call.digest));
          break;
        default:
          continue;
      }
      lines.emplace_back(line);
    }
    return lines;
  }
};

std::vector<std::string> stored_list() {
  std::ifstream in(std::string(TAMSK_SOURCE_DIR) + "/tests/data/repair_write_calls.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RepairWriteCalls, AreTheStoredOnesInTheirOrder) {
  write_directory();
  ASSERT_EQ(run_once(), 0) << console_.text;
  // The run did what the list is about: both tables repaired.
  ASSERT_NE(console_.text.find("Fixing User: "), std::string::npos);
  ASSERT_NE(console_.text.find("Fixing Group: "), std::string::npos);
  const std::vector<std::string> actual = write_calls();
  const std::vector<std::string> stored = stored_list();
  EXPECT_FALSE(stored.empty()) << "tests/data/repair_write_calls.txt is missing";
  if (actual != stored) {
    // The whole list of this run, to compare with the stored one.
    const std::string path = ::testing::TempDir() + "repair_write_calls.actual";
    std::ofstream out(path);
    for (const std::string& line : actual) out << line << "\n";
    std::size_t first = 0;
    while (first < actual.size() && first < stored.size() && actual[first] == stored[first]) ++first;
    FAIL() << "the write calls differ from line " << first + 1 << ": "
           << (first < actual.size() ? actual[first] : "(none)") << " instead of "
           << (first < stored.size() ? stored[first] : "(none)") << "; the run's list is in " << path;
  }
}

}  // namespace
}  // namespace tamsk::testing
