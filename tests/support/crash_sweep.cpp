/*
 * Records one repair as a list of disk operations, then rebuilds directories from beginnings of
 * that list and runs the program again in them. The directory as read before the first run is both
 * the base the states grow from and the reference that results are compared with. Two passes share
 * one rerun step: the first loses, keeps or draws pages and names at chosen crash points, the
 * second tears single writes. A failure ends the sweep.
 */
#include "tests/support/crash_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tamsk::testing {
namespace {

const std::vector<std::string> kScratch = {"temp0000.fdx", "temp0001.fdx"};

}  // namespace

void CrashSweep::sweep(const VelmorPaths& paths, std::size_t points, int random_states) {
  const DirectoryFiles original = read_directory();
  disk_record_.clear();
  disk_record_.keep_written_bytes(true);
  // The mark is an index into the call record just cleared, so one left from an earlier sweep
  // would point at the wrong call.
  marking_.shutting_down_at.reset();
  platform().files = &disk_record_;
  platform().console = &marking_;
  const int first_exit = run_once();
  // The reruns as every run of the fixture goes, their syncs made.
  platform().files = &recorder_;
  platform().console = &console_;
  ASSERT_EQ(first_exit, 0) << console_.text;
  ASSERT_NE(console_.text.find("Fixing User: "), std::string::npos);
  ASSERT_NE(console_.text.find("Fixing Group: "), std::string::npos);
  const std::vector<DiskOperation> operations = disk_operations(disk_record_.calls(), marking_.shutting_down_at);
  const CrashStates states(original, operations, kScratch);
  EXPECT_EQ(states.unsynced_at_shutting_down(), std::vector<std::string>{});
  ASSERT_EQ(directory_problems(original, read_directory(), paths), "");

  // Every point near a sync or a name operation, the rest spread evenly.
  const std::size_t n = states.operation_count();
  std::set<std::size_t> chosen = {0, n};
  for (std::size_t i = 0; i < n; ++i) {
    const DiskOperation::Kind kind = operations[i].kind;
    if (kind == DiskOperation::Kind::kWrite) continue;
    // Point i lies just before operation i. With n = 100, i = 10 gives 8 to 12; i = 1 gives 0 to
    // 3, the test keeping the unsigned i - 2 from wrapping.
    for (std::size_t near = i > 2 ? i - 2 : 0; near <= std::min(n, i + 2); ++near) chosen.insert(near);
  }
  for (std::size_t k = 0; k < points; ++k) chosen.insert(k * (n + 1) / points);

  // Writes torn at a page boundary: right after each write that spans
  // pages, and just before each sync, where every unsynced one can be.
  std::set<std::size_t> torn_points;
  for (std::size_t i = 0; i < n; ++i) {
    const DiskOperation& op = operations[i];
    if (op.kind == DiskOperation::Kind::kSync) torn_points.insert(i);
    // Compares the pages of the first and last byte: 200 bytes at 4000 end at 4199 and span two
    // pages, 96 bytes end at 4095 and do not.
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
    EXPECT_EQ(directory_problems(original, read_directory(), paths), "") << what;
    // HasFailure covers the whole test, so an earlier failed EXPECT also ends the sweep after one
    // rerun.
    return !HasFailure();
  };
  std::mt19937 random(20241225);
  for (const std::size_t done : chosen) {
    for (int policy = 0; policy < 2 + random_states; ++policy) {
      const DirectoryFiles state = states.state_after(done, [&](std::size_t choices) -> std::size_t {
        if (policy == 0) return 0;
        // A page written three times since its sync has 4 choices, and 3 is its latest content.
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
    // The false from rerun ends the visits for this point; leaving the outer loop needs its own
    // check.
    if (HasFailure()) return;
  }
  std::printf("crash states: %zu disk operations, %zu crash points, %zu with torn writes, %d states, each mended "
              "by one rerun\n",
              n, chosen.size(), torn_points.size(), runs);
}

}  // namespace tamsk::testing
