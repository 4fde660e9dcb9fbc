#include "tests/support/crash_sweep.h"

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

#include "tests/support/dbf_writer.h"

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

}  // namespace

std::string mended_problems(const DirectoryFiles& original, const DirectoryFiles& now, const VelmorPaths& paths) {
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

void CrashSweep::sweep(const VelmorPaths& paths, std::size_t points, int random_states) {
  const DirectoryFiles original = read_directory();
  log_.clear();
  platform().files = &log_;
  platform().console = &marking_;
  const int first_exit = run_once();
  // The reruns are not recorded.
  platform().files = &recorder_;
  platform().console = &console_;
  ASSERT_EQ(first_exit, 0) << console_.text;
  ASSERT_NE(console_.text.find("Fixing User: "), std::string::npos);
  ASSERT_NE(console_.text.find("Fixing Group: "), std::string::npos);
  const CrashStates states(original, log_.operations(), kScratch);
  EXPECT_EQ(states.unsynced_at_shutting_down(), std::vector<std::string>{});
  ASSERT_EQ(mended_problems(original, read_directory(), paths), "");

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
    EXPECT_EQ(mended_problems(original, read_directory(), paths), "") << what;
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
    states.for_each_torn_state(done, [&](const DirectoryFiles& state) {
      return rerun(state, "crash after " + std::to_string(done) + " of " + std::to_string(n) +
                              " operations, tear " + std::to_string(tear++));
    });
    if (HasFailure()) return;
  }
  std::printf("crash states: %zu disk operations, %zu crash points, %zu with torn writes, %d states, each mended "
              "by one rerun\n",
              n, chosen.size(), torn_points.size(), runs);
}

}  // namespace tamsk::testing
