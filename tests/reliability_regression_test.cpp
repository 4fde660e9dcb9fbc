// Faults found by the fault sweep and the bad-input runs, each reduced to the
// run that shows it: the exit sequence after a failed close of an index, a
// pool that runs out while an index is being attached, and a record count no
// index can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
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

}  // namespace
}  // namespace tamsk::testing
