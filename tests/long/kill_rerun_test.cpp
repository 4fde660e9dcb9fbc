// Kill and rerun: the built program, answering yes in a pseudo-terminal, is
// killed with SIGKILL at a random moment of the address repair of a large
// table with many duplicates; then it is rerun and answered yes until both
// tables are okay. Every time, right after the kill a table whose rows
// changed has its counter above them and no compound index file, and after
// the reruns both tables hold unique numbers, every row its other bytes, and
// each counter lies above the highest number. The kills are counted by what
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
#include <set>
#include <string>
#include <vector>

#include "tests/support/crash_sweep.h"
#include "tests/support/dbf_writer.h"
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

struct Velmor {
  std::vector<std::uint8_t> address;
  std::vector<std::uint8_t> group;
  std::vector<std::uint8_t> config;
};

// A table of `rows` rows whose numbers are drawn from a third as many values,
// so most rows have duplicates; the other fields carry the row's own text.
Velmor generate(int rows, std::uint32_t seed) {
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
  return {dbf_bytes(address_layout(), address), dbf_bytes(group_layout(), group),
          dbf_bytes(config_layout(), {config_row(1, 1)})};
}

void write_velmor_files(const Velmor& v) {
  write_file("address.dbf", v.address);
  write_file("group.dbf", v.group);
  write_file("config.dbf", v.config);
  write_file("address.cdx", std::string("stale compound index"));
}

std::vector<std::int32_t> numbers(const std::vector<std::uint8_t>& file, int offset) {
  return field_numbers(file, offset, 8);
}
bool unique(const std::vector<std::int32_t>& n) {
  return std::set<std::int32_t>(n.begin(), n.end()).size() == n.size();
}
std::int32_t highest(const std::vector<std::int32_t>& n) { return *std::max_element(n.begin(), n.end()); }
std::int32_t laddr_of(const std::vector<std::uint8_t>& config) {
  return numbers(config, kConfigLaddrOffset)[0];
}

// Every byte outside the number fields and the date bytes is the original.
bool other_bytes_unchanged(const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& after, int offset) {
  if (before.size() != after.size()) return false;
  const TableGeometry g = geometry_of(before);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i] || (i >= 1 && i <= 3)) continue;
    if (i < g.header_length) return false;
    const std::uint64_t within = (i - g.header_length) % g.record_length;
    if (within < static_cast<std::uint64_t>(offset) || within >= static_cast<std::uint64_t>(offset + 8)) {
      return false;
    }
  }
  return true;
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
  const Velmor v = generate(static_cast<int>(parameter("TAMSK_ROWS", 30000)),
                            static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309)));
  write_velmor_files(v);
  const auto yes = timed("y\r");
  write_velmor_files(v);
  const auto no = timed("n\r");
  return std::max(milliseconds{1}, std::chrono::duration_cast<milliseconds>(yes - no));
}

TEST(KillAndRerun, EveryKilledRepairConvergesOnRerun) {
  const long kills = parameter("TAMSK_KILLS", 300);
  const int rows = static_cast<int>(parameter("TAMSK_ROWS", 30000));
  const auto seed = static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309));
  std::printf("kill and rerun: %ld kills, %d rows, seed %u\n", kills, rows, seed);
  ScratchDir dir;
  const Velmor original = generate(rows, seed);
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
    write_velmor_files(original);
    PtyOptions options;
    options.step_limit = milliseconds{60000};
    const PtyResult killed = run_in_pty(
        {TAMSK_BINARY, {}, "."},
        {wait_for_output(kAddressPrompt), type_keys("y\r"), pause_for(milliseconds{delay}),
         send_signal(SIGKILL)},
        options);
    ASSERT_EQ(killed.failure, "");
    if (killed.signal != SIGKILL) ++not_killed;

    const std::vector<std::uint8_t> address = read_file("address.dbf");
    const std::vector<std::int32_t> now = numbers(address, kAddressNumberOffset);
    if (now == numbers(original.address, kAddressNumberOffset)) {
      ++before_any;
    } else {
      ++(unique(now) ? after_last_row : partial);
      ASSERT_GT(laddr_of(read_file("config.dbf")), highest(now)) << "rows changed under a counter not above them";
      ASSERT_FALSE(file_exists("address.cdx")) << "rows changed under a compound index file";
    }
    ASSERT_TRUE(other_bytes_unchanged(original.address, address, kAddressNumberOffset));

    bool okay = false;
    for (int rerun = 0; rerun < 4 && !okay; ++rerun) {
      const PtyResult again = run_answering_yes();
      ASSERT_EQ(again.exit_code, 0) << again.output.substr(again.output.size() > 400 ? again.output.size() - 400 : 0);
      okay = again.output.find("Address book okay!") != std::string::npos &&
             again.output.find("Group Book Okay!") != std::string::npos;
    }
    ASSERT_TRUE(okay) << "no convergence after four reruns";
    const std::vector<std::uint8_t> address_after = read_file("address.dbf");
    const std::vector<std::uint8_t> group_after = read_file("group.dbf");
    const std::vector<std::int32_t> final_numbers = numbers(address_after, kAddressNumberOffset);
    ASSERT_TRUE(unique(final_numbers));
    ASSERT_TRUE(unique(numbers(group_after, kGroupNumberOffset)));
    ASSERT_TRUE(other_bytes_unchanged(original.address, address_after, kAddressNumberOffset));
    ASSERT_TRUE(other_bytes_unchanged(original.group, group_after, kGroupNumberOffset));
    const std::vector<std::uint8_t> config_after = read_file("config.dbf");
    ASSERT_GT(laddr_of(config_after), highest(final_numbers));
    ASSERT_GT(numbers(config_after, kConfigLgroupOffset)[0], highest(numbers(group_after, kGroupNumberOffset)));
  }
  std::printf(
      "kills: %ld; before any renumbering %d, during renumbering %d, after the last renumbered row %d; "
      "ended before the kill %d\n",
      kills, before_any, partial, after_last_row, not_killed);
}

class WideCrashSweep : public CrashSweep {};

TEST_F(WideCrashSweep, EveryCrashStateOfALargeRepairIsMendedByOneRerun) {
  const Velmor v = generate(static_cast<int>(parameter("TAMSK_ROWS", 30000)),
                            static_cast<std::uint32_t>(parameter("TAMSK_SEED", 20240309)));
  write_velmor_files(v);
  write_file("group.cdx", std::string("stale compound index"));
  sweep({"address.dbf", "group.dbf", "config.dbf"}, static_cast<std::size_t>(parameter("TAMSK_CRASH_POINTS", 800)),
        2);
}

}  // namespace
}  // namespace tamsk::testing
