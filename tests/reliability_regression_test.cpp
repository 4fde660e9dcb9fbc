// Faults found by the fault sweep and the bad-input runs, each reduced to the
// run that shows it: the exit sequence after a failed close of an index, a
// pool that runs out while an index is being attached, a record count no
// index can hold, a stale index behind a link at the temporary index's name,
// and tables hidden by a spelling that leads nowhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/index_files.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

class Regression : public VelmorRun {
 protected:
  void SetUp() override { write_velmor(); }
  void expect_report_last(int number) {
    const std::string report = run_time_error_report(number);
    ASSERT_GE(console_.text.size(), report.size());
    EXPECT_EQ(console_.text.substr(console_.text.size() - report.size()), report);
  }
};

// The close of the address index at shutdown fails. The table must not keep
// the closed index: the exit sequence closes the table again and finishes.
TEST_F(Regression, FailedIndexCloseAtShutdownLeavesNoDanglingIndexForTheExit) {
  ASSERT_EQ(run_once(), 0);
  std::uint64_t last_close = 0;
  for (std::size_t i = 0; i < recorder_.calls().size(); ++i) {
    const RecordedCall& call = recorder_.calls()[i];
    if (call.kind == FileCall::kClose && call.path == "temp0000.fdx") last_close = i + 1;
  }
  ASSERT_NE(last_close, 0u);
  write_velmor();
  files_.fail_any_call(last_close, dos::kGeneralFailure);
  EXPECT_EQ(run_once(), kReportExitCode);
  expect_report_last(dos::kGeneralFailure);
  EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
  EXPECT_EQ(address_table().table, nullptr);
  EXPECT_EQ(group_table().table, nullptr);
}

// The pool has no room for the one-record buffer that attaching the index
// needs. The table then owns the attached index and closes it in the exit;
// nothing refers to a destroyed index.
TEST_F(Regression, NoMemoryWhileAttachingAnIndexLeavesTheTableOwningIt) {
  const int code = run_program([] {
    TableDef& t = address_table();
    open_table(t);
    set_index_file(address_index(), "temp0000.fdx");
    build_index(t, address_index(), 0);
    memory_pool().fail_request(memory_pool().requests() + 1);
    open_index(t, address_index());
  });
  EXPECT_EQ(code, kReportExitCode);
  expect_report_last(err::kNoMemory);
  EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
  EXPECT_EQ(address_index().index, nullptr);
}

// Open: a record count of 0xFFFFFFFF in a file of nine rows. Every promised
// record reads as a blank row, so the build collects four thousand million
// entries (tens of gigabytes of run files) before anything is reported; and
// the end entry's record number 0xFFFFFFFF is then also a record's. The run
// ends at open_table with the header report instead.
TEST_F(Regression, RecordCountNoIndexCanHoldEndsWithTheHeaderReport) {
  patch_file("address.dbf", 4, {0xFF, 0xFF, 0xFF, 0xFF});
  const std::vector<std::uint8_t> before = read_file("address.dbf");
  EXPECT_EQ(run_once(), kReportExitCode);
  expect_report_last(err::kBadTableHeader);
  EXPECT_EQ(read_file("address.dbf"), before);
}

// temp0000.fdx a link to a stale index: the built program once followed it
// at open_index and walked the stale index's records (printing the same
// duplicate without end). Now the index is refused, the run ends with 281,
// and the stale index stays as it was.
TEST(RegressionProgram, AStaleIndexBehindALinkIsNeverReadAndTheRunEndsWith281) {
  ScratchDir dir;
  write_dbf("address.dbf", address_layout(),
            {address_row("Alpha", 1), address_row("Beta", 2), address_row("Gamma", 3)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 1)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("stale.fdx", worked_example_bytes());
  ASSERT_EQ(::symlink("stale.fdx", "temp0000.fdx"), 0);
  const std::vector<std::uint8_t> address = read_file("address.dbf");
  const PtyResult run = run_without_terminal({program_under_test(), {}, dir.path()});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "\r\nTAMSK 1.0 - Velmor 1.x Address Book Fixer Utility\r\n" + std::string(54, '-') +
                            "\r\nQUELD Run-Time Error # 000281\r\n");
  EXPECT_EQ(read_file("stale.fdx"), worked_example_bytes());
  EXPECT_EQ(read_file("address.dbf"), address);
}

// A directory named like the address table hid the table under another
// spelling; an empty DATA hid data/ with the group table in it. Each is a
// name that leads nowhere, and the next spelling is taken.
TEST_F(Regression, ASpellingThatLeadsNowhereNoLongerHidesATable) {
  ASSERT_EQ(::rename("address.dbf", "Address.DBF"), 0);
  make_directory("address.dbf");
  std::filesystem::remove_all("DATA");
  make_directory("DATA");
  make_directory("data");
  ASSERT_EQ(::rename("group.dbf", "data/group.dbf"), 0);
  write_file("data/GROUP.CDX", std::string("stale"));
  EXPECT_EQ(run_once(), 0) << console_.text;
  EXPECT_NE(console_.text.find("\tFixing User: Gamma"), std::string::npos) << console_.text;
  EXPECT_NE(console_.text.find("\r\nDeleting DATA\\group.cdx"), std::string::npos) << console_.text;
  EXPECT_TRUE(all_distinct(table_numbers("Address.DBF", kExtraAddressNumberOffset)));
  EXPECT_TRUE(all_distinct(table_numbers("data/group.dbf", kGroupNumberOffset)));
  EXPECT_FALSE(file_exists("data/GROUP.CDX"));
  EXPECT_TRUE(std::filesystem::is_empty("address.dbf"));
}

}  // namespace
}  // namespace tamsk::testing
