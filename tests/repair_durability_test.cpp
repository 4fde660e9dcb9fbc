// The built program's repair as the disk sees it: whole or not begun, and
// on the disk before "Shutting Down!". A table another program holds is
// found before anything is asked; config.dbf taken by another program while
// the question waits, and numbers too wide for their fields, end the run
// after the reply with nothing written; and, traced with strace, the writes,
// erasures and syncs of a repair come in their order.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/file_holder.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

std::string report(int number) { return run_time_error_report(number); }

void write_tables(long long first_number = 1, long long highest = 2) {
  write_dbf("address.dbf", address_layout(),
            {address_row("Alpha", first_number), address_row("Beta", first_number), address_row("Gamma", highest)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 1), group_row("Blue", 1)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("address.cdx", std::string("stale"));
  write_file("group.cdx", std::string("stale"));
}

struct Tables {
  std::vector<std::uint8_t> address, group, config;
  bool operator==(const Tables&) const = default;
};
Tables tables_now() { return {read_file("address.dbf"), read_file("group.dbf"), read_file("config.dbf")}; }

// Another program holds a table when the run starts: 261 before anything is
// asked, and nothing is written.
TEST(RepairDurability, ATableHeldWhenTheRunStartsEndsWith261BeforeAnyQuestion) {
  for (const char* table : {"config.dbf", "group.dbf"}) {
    SCOPED_TRACE(table);
    ScratchDir dir;
    write_tables();
    const Tables before = tables_now();
    FileHolder velmor(table, HoldKind::kOpenWithoutLock);
    ASSERT_TRUE(velmor.holding());
    const PtyResult run = run_in_pty({TAMSK_BINARY, {}, dir.path()}, {});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(ends_with(run.output, report(261))) << run.output;
    EXPECT_EQ(run.output.find("Fix it?"), std::string::npos);
    EXPECT_EQ(run.output.find("Scanning"), std::string::npos);
    EXPECT_TRUE(tables_now() == before);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
}

// Velmor started while the address question waits holds config.dbf: the
// answer y ends the run with 261, before any row changes.
TEST(RepairDurability, ConfigHeldFromTheQuestionOnEndsTheRepairWith261BeforeAnyChange) {
  ScratchDir dir;
  write_tables();
  const Tables before = tables_now();
  std::unique_ptr<FileHolder> velmor;
  const PtyResult run = run_in_pty(
      {TAMSK_BINARY, {}, dir.path()},
      {wait_for_output(kAddressPrompt),
       run_action([&] { velmor = std::make_unique<FileHolder>("config.dbf", HoldKind::kOpenWithoutLock); }),
       type_keys("y\r")});
  ASSERT_EQ(run.failure, "");
  ASSERT_TRUE(velmor && velmor->holding());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(ends_with(run.output, kAddressPrompt + "y\r" + report(261))) << run.output;
  EXPECT_TRUE(tables_now() == before);
  EXPECT_TRUE(file_exists("address.cdx"));
}

// The last fresh number or the counter does not fit its eight characters:
// 297 after the reply, without a "Fixing" line, nothing written.
TEST(RepairDurability, NumbersTooWideForTheirFieldsEndTheRepairWith297BeforeAnyChange) {
  struct Case {
    const char* title;
    long long shared, highest;
  };
  const Case cases[] = {
      {"the counter: 99999999 given out, 100000000 to store", 5, 99999998},
      {"the first fresh number: 100000000", 5, 99999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    write_tables(c.shared, c.highest);
    const Tables before = tables_now();
    const PtyResult run =
        run_in_pty({TAMSK_BINARY, {}, dir.path()}, {wait_for_output(kAddressPrompt), type_keys("y\r")});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(ends_with(run.output, kAddressPrompt + "y\r" + report(297))) << run.output;
    EXPECT_TRUE(tables_now() == before);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
  // One less fits: the repair goes through.
  ScratchDir dir;
  write_tables(5, 99999997);
  const PtyResult run = run_in_pty({TAMSK_BINARY, {}, dir.path()},
                                   {wait_for_output(kAddressPrompt), type_keys("y\r"),
                                    wait_for_output(kGroupPrompt), type_keys("n\r")});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(table_numbers("address.dbf", kAddressNumberOffset),
            (std::vector<std::int32_t>{5, 99999998, 99999997}));
  EXPECT_EQ(stored_counter("config.dbf", kConfigLaddrOffset), 99999999);
}

// A config.dbf without a record has no place for the counter: 256 after the
// reply, as for a config.dbf too short for its header, nothing written,
// whether bytes follow its header or not.
TEST(RepairDurability, AConfigWithoutARecordEndsTheRepairWith256BeforeAnyChange) {
  struct Case {
    const char* title;
    DbfOptions options;
  };
  DbfOptions stray_bytes;
  stray_bytes.record_count = 0;
  DbfOptions nothing_after;
  nothing_after.record_count = 0;
  nothing_after.end_of_file_byte = true;
  const Case cases[] = {{"a record's bytes after the header", stray_bytes},
                        {"nothing after the header but the end-of-file byte", nothing_after}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    write_tables();
    write_dbf("config.dbf", config_layout(),
              c.options.end_of_file_byte ? std::vector<DbfRow>{} : std::vector<DbfRow>{config_row(1, 1)}, c.options);
    const Tables before = tables_now();
    const PtyResult run =
        run_in_pty({TAMSK_BINARY, {}, dir.path()}, {wait_for_output(kAddressPrompt), type_keys("y\r")});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(ends_with(run.output, kAddressPrompt + "y\r" + report(err::kTableTooShort))) << run.output;
    EXPECT_TRUE(tables_now() == before);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
}

// One traced call: its name, the path of its file (or the path it names),
// the offset of a write, and whether it wrote "Shutting Down!".
struct Traced {
  std::string call;
  std::string path;
  long long offset = -1;
  bool shutting_down = false;
};

// The calls of an strace log written with -y (descriptors shown with their
// paths), the successful ones only, reduced to the file's name (or "DIR"
// for a directory of the run).
std::vector<Traced> read_trace(const std::string& log, const std::string& directory) {
  std::vector<Traced> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || line.find(" = -1") != std::string::npos) continue;
    std::size_t name_start = line.rfind(' ', open);
    name_start = name_start == std::string::npos ? 0 : name_start + 1;
    Traced t;
    t.call = line.substr(name_start, open - name_start);
    const std::size_t lt = line.find('<', open);
    const std::size_t gt = lt == std::string::npos ? std::string::npos : line.find('>', lt);
    if (t.call == "unlink" || t.call == "unlinkat") {
      const std::size_t q = line.find('"', open);
      t.path = line.substr(q + 1, line.find('"', q + 1) - q - 1);
    } else if (gt != std::string::npos) {
      t.path = line.substr(lt + 1, gt - lt - 1);
    }
    if (t.path == directory || t.path == directory + "/DATA") {
      t.path = "DIR";
    } else if (t.path.rfind('/') != std::string::npos) {
      t.path = t.path.substr(t.path.rfind('/') + 1);
    }
    if (t.call == "pwrite64") t.offset = std::stoll(line.substr(line.rfind(", ") + 2));
    t.shutting_down = t.call == "write" && line.find("Shutting Down!") != std::string::npos;
    calls.push_back(t);
  }
  return calls;
}

TEST(RepairDurability, ARepairsWritesErasuresAndSyncsComeInTheirOrder) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  write_tables();
  const std::string log = dir.path() + "/../" + std::to_string(::getpid()) + "_strace.log";
  PtyOptions options;
  options.step_limit = std::chrono::milliseconds{30000};
  options.exit_limit = std::chrono::milliseconds{30000};
  const PtyResult run = run_in_pty(
      {"/usr/bin/strace",
       {"-f", "-y", "-s", "64", "-o", log, "-e", "trace=pwrite64,fdatasync,fsync,unlink,unlinkat,write",
        TAMSK_BINARY},
       dir.path()},
      {wait_for_output(kAddressPrompt), type_keys("y\r"), wait_for_output(kGroupPrompt), type_keys("y\r")},
      options);
  char real[4096];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::vector<Traced> calls = read_trace(log, real);
  ::unlink(log.c_str());
  if (calls.empty()) GTEST_SKIP() << "strace could not trace here";
  ASSERT_EQ(run.failure, "");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::size_t shutting_down = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].shutting_down) shutting_down = i;
  }
  ASSERT_LT(shutting_down, calls.size()) << "no \"Shutting Down!\" in the trace";

  auto find = [&](std::size_t from, const std::string& call, const std::string& path) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].call == call && calls[i].path == path) return i;
    }
    return calls.size();
  };
  for (const auto& [table, compound_index] : {std::pair{"address.dbf", "address.cdx"}, std::pair{"group.dbf", "group.cdx"}}) {
    SCOPED_TRACE(table);
    // The first renumbered row, and the counter's write and sync before it.
    std::size_t first_row = calls.size();
    for (std::size_t i = 0; i < calls.size() && first_row == calls.size(); ++i) {
      if (calls[i].call == "pwrite64" && calls[i].path == table && calls[i].offset != 0) first_row = i;
    }
    ASSERT_LT(first_row, shutting_down);
    std::size_t counter = calls.size();
    for (std::size_t i = 0; i < first_row; ++i) {
      if (calls[i].call == "pwrite64" && calls[i].path == "config.dbf") counter = i;
    }
    ASSERT_LT(counter, first_row) << "the counter is written before the rows";
    EXPECT_LT(find(counter, "fdatasync", "config.dbf"), first_row) << "and synced";
    const std::size_t erased = std::min(find(0, "unlink", compound_index), find(0, "unlinkat", compound_index));
    EXPECT_LT(erased, first_row) << "the compound index file is erased before the rows";
    EXPECT_LT(find(erased, "fsync", "DIR"), first_row) << "and its directory synced";
    // Every row written before "Shutting Down!" is synced before it.
    std::size_t last_row = first_row;
    for (std::size_t i = first_row; i < shutting_down; ++i) {
      if (calls[i].call == "pwrite64" && calls[i].path == table) last_row = i;
    }
    EXPECT_LT(find(last_row, "fdatasync", table), shutting_down);
  }
}

}  // namespace
}  // namespace tamsk::testing
