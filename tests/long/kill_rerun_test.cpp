// Kill and rerun: the built program, answering yes in a pseudo-terminal, is
// killed with SIGKILL at a random moment of the address repair of a large
// table with many duplicates; then it is rerun and answered yes until both
// tables are okay. Every time, right after the kill every row keeps its other
// bytes and a table whose rows changed has its counter above them and no
// compound index file, and after the reruns the directory is mended (both
// checked by mended_directory.h). The kills are counted by what
// they left: before any renumbering, during it, after the last renumbered
// row.
//
// The wider crash-state sweep: the disk operations of an in-process repair
// of the same table, every state a power loss can leave of them sampled
// over the whole run, each mended by one more run (crash_sweep.h).
//
// Parameters (environment): TAMSK_KILLS (default 300), TAMSK_ROWS (30000),
// TAMSK_SEED (20240309), TAMSK_CRASH_POINTS (800). The seed is printed; a
// failure names the kill or the crash state.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/crash_sweep.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/mended_directory.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


long parameter(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

const VelmorPaths kPaths = {"address.dbf", "group.dbf", "config.dbf"};

// A table of `rows` rows whose numbers are drawn from a third as many values,
// so most rows have duplicates; the other fields carry the row's own text.
// With the group and config tables and a stale address.cdx.
DirectoryFiles generate(int rows, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> number(1, std::max(1, rows / 3));
  std::vector<DbfRow> address;
  for (int i = 0; i < rows; ++i) {
    const std::string id = std::to_string(i);
    address.push_back(DbfRow{(i % 97) == 0, {"key" + id, "user" + id + "@host", "Name " + id,
                                              "notes of row " + id, number_text(number(random), 8)}});
  }
  std::vector<DbfRow> group;
  for (int i = 0; i < 40; ++i) group.push_back(group_row("Group " + std::to_string(i), i % 25));
  const std::string stale = "stale compound index";
  return {{kPaths.address, dbf_bytes(address_layout(), address)},
          {kPaths.group, dbf_bytes(group_layout(), group)},
          {kPaths.config, dbf_bytes(config_layout(), {config_row(1, 1)})},
          {"address.cdx", std::vector<std::uint8_t>(stale.begin(), stale.end())}};
}

PtyResult run_answering_yes() {
  PtyOptions options;
  options.step_limit = milliseconds{60000};
  options.exit_limit = milliseconds{60000};
  return run_in_pty({TAMSK_BINARY, {}, "."},
                    {wait_for_output("(y/n): "), type_keys("y\r"), wait_for_output("(y/n): "),
                     type_keys("y\r")},
                    options);
}

// How long the address repair takes in the built program: a run answered
// yes, less a run answered no, both to the group question.
milliseconds repair_duration() {
  PtyOptions options;
  options.step_limit = milliseconds{60000};
  auto timed = [&](const char* reply) {
    const auto start = Clock::now();
    run_in_pty({TAMSK_BINARY, {}, "."},
               {wait_for_output(kAddressPrompt), type_keys(reply), wait_for_output(kGroupPrompt),
                type_keys("n\r")},
               options);
    return Clock::now() - start;
  };
  const DirectoryFiles v = generate(static_cast<int>(parameter("TAMSK_ROWS", 30000)),
                                    static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309)));
  write_directory(v);
  const auto yes = timed("y\r");
  write_directory(v);
  const auto no = timed("n\r");
  return std::max(milliseconds{1}, std::chrono::duration_cast<milliseconds>(yes - no));
}

TEST(KillAndRerun, EveryKilledRepairConvergesOnRerun) {
  const long kills = parameter("TAMSK_KILLS", 300);
  const int rows = static_cast<int>(parameter("TAMSK_ROWS", 30000));
  const auto seed = static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309));
  std::printf("kill and rerun: %ld kills, %d rows, seed %u\n", kills, rows, seed);
  ScratchDir dir;
  const DirectoryFiles original = generate(rows, seed);
  const milliseconds repair = repair_duration();
  std::printf("address repair takes about %lld ms in the built program\n",
              static_cast<long long>(repair.count()));

  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, repair.count() + repair.count() / 5);
  int before_any = 0, partial = 0, after_last_row = 0, not_killed = 0;
  for (long k = 1; k <= kills; ++k) {
    const long long delay = moment(random);
    SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(delay) + " ms, seed " +
                 std::to_string(seed));
    write_directory(original);
    PtyOptions options;
    options.step_limit = milliseconds{60000};
    const PtyResult killed = run_in_pty(
        {TAMSK_BINARY, {}, "."},
        {wait_for_output(kAddressPrompt), type_keys("y\r"), pause_for(milliseconds{delay}),
         send_signal(SIGKILL)},
        options);
    ASSERT_EQ(killed.failure, "");
    if (killed.signal != SIGKILL) ++not_killed;

    const DirectoryFiles left = read_directory();
    const std::vector<std::int32_t> now = field_numbers(left.at(kPaths.address), kAddressNumberOffset, 8);
    if (now == field_numbers(original.at(kPaths.address), kAddressNumberOffset, 8)) {
      ++before_any;
    } else {
      ++(all_distinct(now) ? after_last_row : partial);
    }
    ASSERT_EQ(directory_problems(original, left, kPaths, {.finished = false, .no_file_left = false}), "");

    bool okay = false;
    for (int rerun = 0; rerun < 4 && !okay; ++rerun) {
      const PtyResult again = run_answering_yes();
      ASSERT_EQ(again.exit_code, 0) << again.output.substr(again.output.size() > 400 ? again.output.size() - 400 : 0);
      okay = again.output.find("Address book okay!") != std::string::npos &&
             again.output.find("Group Book Okay!") != std::string::npos;
    }
    ASSERT_TRUE(okay) << "no convergence after four reruns";
    ASSERT_EQ(directory_problems(original, read_directory(), kPaths), "");
  }
  std::printf(
      "kills: %ld; before any renumbering %d, during renumbering %d, after the last renumbered row %d; "
      "ended before the kill %d\n",
      kills, before_any, partial, after_last_row, not_killed);
}

class WideCrashSweep : public CrashSweep {};

TEST_F(WideCrashSweep, EveryCrashStateOfALargeRepairIsMendedByOneRerun) {
  DirectoryFiles v = generate(static_cast<int>(parameter("TAMSK_ROWS", 30000)),
                              static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309)));
  v["group.cdx"] = v.at("address.cdx");
  write_directory(v);
  sweep(kPaths, static_cast<std::size_t>(parameter("TAMSK_CRASH_POINTS", 800)), 2);
}

}  // namespace
}  // namespace tamsk::testing
