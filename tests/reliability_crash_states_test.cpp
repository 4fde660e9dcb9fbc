// Power loss during a repair: the disk operations of a whole run answered
// yes twice are recorded, and from them the states a crash after any of them
// can leave (crash_states.h: pages of unsynced writes kept or lost, torn at
// page boundaries, name operations before or after the data around them).
// Each state is put in the directory and the program run once more, answered
// yes; then no two rows of a table share a number, every row keeps its other
// bytes and its deleted flag, each counter lies above its table's highest
// number, no compound index file is left where a row's number changed, and
// no file of the run is left behind. Everything the run wrote before it said
// "Shutting Down!" was synced by then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/crash_states.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

const std::vector<std::string> kScratch = {"temp0000.fdx", "temp0001.fdx"};

// Where a field begins in each record of a table, from the file's own
// descriptors; -1 when the table has no such field.
int field_offset(const std::vector<std::uint8_t>& table, const std::string& name) {
  int offset = 1;
  for (std::size_t at = 32; at + 32 <= table.size() && table[at] != 0x0D; at += 32) {
    std::string here;
    for (std::size_t i = 0; i < 11 && table[at + i] != 0; ++i) here += static_cast<char>(std::tolower(table[at + i]));
    if (here == name) return offset;
    offset += table[at + 16];
  }
  return -1;
}

struct VelmorPaths {
  std::string address, group, config, directory;  // directory: "" or "DATA/"
};

// What is wrong with the directory `now` after the rerun, against the one
// the first run started from; empty when nothing is.
std::string problems(const DirectoryFiles& original, const DirectoryFiles& now, const VelmorPaths& paths) {
  std::ostringstream wrong;
  for (const auto& [path, bytes] : now) {
    if (original.count(path) == 0) wrong << "left behind: " << path << "\n";
  }
  const std::vector<std::uint8_t>& config = now.at(paths.config);
  for (const auto& [table, counter, compound_index] :
       {std::tuple{paths.address, "laddr", "address.cdx"}, std::tuple{paths.group, "lgroup", "group.cdx"}}) {
    const std::vector<std::uint8_t>& before = original.at(table);
    const std::vector<std::uint8_t>& after = now.at(table);
    const int offset = field_offset(before, "number");
    const TableGeometry g = geometry_of(before);
    if (after.size() != before.size() || geometry_of(after).record_count != g.record_count) {
      wrong << table << ": size or record count changed\n";
      continue;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i] || (i >= 1 && i <= 3)) continue;
      const std::uint64_t within = (i - g.header_length) % g.record_length;
      if (i < g.header_length || i >= g.record_at(g.record_count + 1) || within < static_cast<std::uint64_t>(offset) ||
          within >= static_cast<std::uint64_t>(offset + 8)) {
        wrong << table << ": byte " << i << " changed outside the number fields\n";
        break;
      }
    }
    const std::vector<std::int32_t> numbers = field_numbers(after, offset, 8);
    if (std::set<std::int32_t>(numbers.begin(), numbers.end()).size() != numbers.size()) {
      wrong << table << ": rows share a number\n";
    }
    const std::int32_t highest = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
    const std::int32_t stored = field_numbers(config, field_offset(config, counter), 8)[0];
    if (stored <= highest) wrong << counter << " " << stored << " not above " << highest << "\n";
    if (numbers != field_numbers(before, offset, 8)) {
      for (const std::string& place : {std::string(compound_index), "DATA/" + std::string(compound_index)}) {
        if (now.count(place) != 0) wrong << place << " left where numbers changed\n";
      }
    }
  }
  return wrong.str();
}

class CrashStatesOfARepair : public VelmorRun {
 protected:
  CrashStatesOfARepair() {
    platform().files = &log_;
    platform().console = &marking_;
  }

  // Runs the repair once, then every chosen crash state of it with a rerun;
  // at most `points` crash points (every one when there are fewer), each
  // with every page lost, every page kept and `random_states` states drawn
  // from a fixed seed.
  void sweep(const VelmorPaths& paths, std::size_t points, int random_states) {
    const DirectoryFiles original = read_directory();
    log_.clear();
    ASSERT_EQ(run_once(), 0) << console_.text;
    ASSERT_NE(console_.text.find("Fixing User: "), std::string::npos);
    ASSERT_NE(console_.text.find("Fixing Group: "), std::string::npos);
    const CrashStates states(original, log_.operations());

    EXPECT_EQ(states.unsynced_at_shutting_down(kScratch), std::vector<std::string>{});
    ASSERT_EQ(problems(original, read_directory(), paths), "");

    // Every point near a sync or a name operation, the rest spread evenly.
    const std::size_t n = states.operation_count();
    std::set<std::size_t> chosen = {0, n};
    for (std::size_t i = 0; i < n; ++i) {
      const DiskOperation::Kind kind = log_.operations()[i].kind;
      if (kind == DiskOperation::Kind::kWrite) continue;
      for (std::size_t near = i > 2 ? i - 2 : 0; near <= std::min(n, i + 2); ++near) chosen.insert(near);
    }
    for (std::size_t k = 0; k < points; ++k) chosen.insert(k * (n + 1) / points);

    // Writes torn at a page boundary: right after each write that spans
    // pages, and just before each sync, where every unsynced one can be.
    std::set<std::size_t> torn_points;
    for (std::size_t i = 0; i < n; ++i) {
      const DiskOperation& op = log_.operations()[i];
      if (op.kind == DiskOperation::Kind::kSync) torn_points.insert(i);
      if (op.kind == DiskOperation::Kind::kWrite && op.offset / 4096 != (op.offset + op.bytes.size() - 1) / 4096) {
        torn_points.insert(i + 1);
      }
    }

    int runs = 0;
    auto rerun = [&](const DirectoryFiles& state, const std::string& what) {
      write_directory(state);
      const int exit_code = run_once();
      ++runs;
      EXPECT_EQ(exit_code, 0) << what << "\n" << console_.text;
      EXPECT_EQ(problems(original, read_directory(), paths), "") << what;
      return !HasFailure();
    };
    std::mt19937 random(20241225);
    for (const std::size_t done : chosen) {
      for (int policy = 0; policy < 2 + random_states; ++policy) {
        const DirectoryFiles state = states.state_after(done, [&](std::size_t choices) -> std::size_t {
          if (policy == 0) return 0;
          if (policy == 1) return choices - 1;
          return std::uniform_int_distribution<std::size_t>(0, choices - 1)(random);
        });
        if (!rerun(state, "crash after " + std::to_string(done) + " of " + std::to_string(n) +
                              " operations, policy " + std::to_string(policy))) {
          return;
        }
      }
    }
    for (const std::size_t done : torn_points) {
      int tear = 0;
      for (const DirectoryFiles& state : states.torn_states_after(done)) {
        if (!rerun(state, "crash after " + std::to_string(done) + " of " + std::to_string(n) +
                              " operations, tear " + std::to_string(tear++))) {
          return;
        }
      }
    }
    std::printf("crash states: %zu disk operations, %zu crash points, %zu with torn writes, %d states, each mended "
                "by one rerun\n",
                n, chosen.size(), torn_points.size(), runs);
  }

  DiskLog log_{recorder_};
  MarkingConsole marking_{console_, log_};
};

TEST_F(CrashStatesOfARepair, TheSampleDirectory) {
  const std::string sample = std::string(TAMSK_SOURCE_DIR) + "/sample/velmor/";
  for (const char* name : {"address.dbf", "group.dbf", "config.dbf", "address.cdx", "group.cdx"}) {
    write_file(name, read_file(sample + name));
  }
  sweep({"address.dbf", "group.dbf", "config.dbf", ""}, 1000, 6);
}

// 5,000 address rows and 600 group rows in DATA/, the counters low. The
// address numbers have five digits, up to 99999, so that the fresh ones have
// six; every 50th row and every row whose number field straddles a disk
// page shares the number of a row before it. A torn write of such a field
// could read as a six-digit number above every fresh one.
TEST_F(CrashStatesOfARepair, FiveThousandRowsInData) {
  std::vector<DbfRow> address;
  std::vector<long long> numbers;
  for (int i = 0; i < 5000; ++i) {
    long long number = i == 0 ? 99999 : 10000 + (i * 7919LL) % 89000;
    const std::size_t field = field_at(kAddressHeaderLength, kAddressRecordLength, i + 1, kAddressNumberOffset);
    const bool straddles = field / 4096 != (field + 7) / 4096;
    if (straddles) number = numbers[i - 1];
    if (i % 50 == 49) number = numbers[i - 7];
    numbers.push_back(number);
    address.push_back(address_row("Name " + std::to_string(i), number, i % 89 == 0));
  }
  std::mt19937 random(5000);
  std::vector<DbfRow> group;
  for (int i = 0; i < 600; ++i) {
    group.push_back(group_row("Group " + std::to_string(i), std::uniform_int_distribution<int>(1, 400)(random)));
  }
  make_directory("DATA");
  write_dbf("DATA/address.dbf", address_layout(), address);
  write_dbf("DATA/group.dbf", group_layout(), group);
  write_dbf("DATA/config.dbf", config_layout(), {config_row(1, 1)});
  write_file("DATA/address.cdx", std::string("stale compound index"));
  write_file("DATA/group.cdx", std::string("stale compound index"));
  sweep({"DATA/address.dbf", "DATA/group.dbf", "DATA/config.dbf", "DATA/"}, 80, 1);
}

}  // namespace
}  // namespace tamsk::testing
