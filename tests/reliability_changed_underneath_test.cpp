// Tables that another program changes while the program has them open: cut,
// grown, written, replaced or opened while the question waits, during the
// renumbering walk, or between the open and the close of config.dbf. Each
// ends the run with report 32 before anything more is written to that table,
// and a table answered no is not written to at its close when another
// program has changed it meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/file_holder.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

const std::string kSharingReport = "\r\nQUELD Run-Time Error # 000032\r\n";

const std::vector<DbfRow> kAddressRows = {address_row("Alpha", 1), address_row("Beta", 1),
                                          address_row("Gamma", 2)};

void write_tables() {
  write_dbf("address.dbf", address_layout(), kAddressRows);
  write_dbf("group.dbf", group_layout(), {group_row("Red", 1), group_row("Blue", 1)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("address.cdx", std::string("stale"));
}

// Writes `bytes` over the start of `path` in place, as a program that keeps
// the file open and writes into it would; the file is not cut first.
void write_in_place(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The address table with a fourth row appended and counted in the header.
std::vector<std::uint8_t> grown_address() {
  std::vector<DbfRow> rows = kAddressRows;
  rows.push_back(address_row("Delta", 7));
  write_dbf("grown.tmp", address_layout(), rows);
  std::vector<std::uint8_t> bytes = read_file("grown.tmp");
  ::unlink("grown.tmp");
  return bytes;
}

struct Underneath {
  const char* title;
  std::function<void()> change;  // what the other program does to address.dbf
};

const std::vector<Underneath>& changes() {
  static const std::vector<Underneath> cases = {
      {"cut after its first row",
       [] { ASSERT_EQ(::truncate("address.dbf", geometry_of(read_file("address.dbf")).record_at(2)), 0); }},
      {"grown by a row", [] { write_in_place("address.dbf", grown_address()); }},
      {"a name written in place",
       [] {
         std::vector<std::uint8_t> bytes = read_file("address.dbf");
         bytes[geometry_of(bytes).record_at(2) + 81] = 'b';
         write_in_place("address.dbf", bytes);
       }},
      {"replaced by rename",
       [] {
         write_dbf("new.dbf", address_layout(), {address_row("Other", 5), address_row("Other", 5)});
         ASSERT_EQ(::rename("new.dbf", "address.dbf"), 0);
       }},
  };
  return cases;
}

TEST(ChangedUnderneath, ATableChangedWhileTheQuestionWaitsEndsWith32AndIsNotWritten) {
  for (const Underneath& c : changes()) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    write_tables();
    const std::vector<std::uint8_t> config = read_file("config.dbf");
    std::vector<std::uint8_t> left;
    const PtyResult run = run_in_pty({program_under_test(), {}, dir.path()},
                                     {wait_for_output(kAddressPrompt), run_action([&] {
                                        c.change();
                                        left = read_file("address.dbf");
                                      }),
                                      type_keys("y\r")});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 2);
    ASSERT_GE(run.output.size(), kSharingReport.size());
    EXPECT_EQ(run.output.substr(run.output.size() - kSharingReport.size()), kSharingReport);
    EXPECT_EQ(run.output.find("Fixing User"), std::string::npos);
    EXPECT_EQ(read_file("address.dbf"), left);
    EXPECT_EQ(read_file("config.dbf"), config);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
}

// Velmor started while the question waits: it holds the table open, without
// any lock, and changes nothing yet. Its open breaks the table's lease, which
// is given back at once (the holder waits 10 s at most, the kernel's
// lease-break time is 45 s), even when the program was started with the
// lease's notice ignored and held back; the repair does not go ahead under
// it.
TEST(ChangedUnderneath, ATableOpenedElsewhereWhileTheQuestionWaitsEndsWith32AndIsNotWritten) {
  for (const bool notice_held_back : {false, true}) {
    SCOPED_TRACE(notice_held_back ? "SIGURG ignored and held back at start" : "signals as they come");
    ScratchDir dir;
    write_tables();
    const std::vector<std::uint8_t> address = read_file("address.dbf");
    const std::vector<std::uint8_t> config = read_file("config.dbf");
    std::unique_ptr<FileHolder> velmor;
    PtyOptions options;
    if (notice_held_back) {
      options.child.ignored_signals = {SIGURG};
      options.child.blocked_signals = {SIGURG};
    }
    const PtyResult run = run_in_pty(
        {program_under_test(), {}, dir.path()},
        {wait_for_output(kAddressPrompt),
         run_action([&] { velmor = std::make_unique<FileHolder>("address.dbf", HoldKind::kOpenWithoutLock); }),
         type_keys("y\r")},
        options);
    ASSERT_EQ(run.failure, "");
    ASSERT_TRUE(velmor && velmor->holding());
    EXPECT_EQ(run.exit_code, 2);
    ASSERT_GE(run.output.size(), kSharingReport.size());
    EXPECT_EQ(run.output.substr(run.output.size() - kSharingReport.size()), kSharingReport);
    EXPECT_EQ(read_file("address.dbf"), address);
    EXPECT_EQ(read_file("config.dbf"), config);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
}

// Answered no, the address table is closed at the end with its header written
// back; a row another program added meanwhile would lose its count then.
TEST(ChangedUnderneath, ATableAnsweredNoAndChangedMeanwhileKeepsTheOtherProgramsHeader) {
  ScratchDir dir;
  write_tables();
  const std::vector<std::uint8_t> grown = grown_address();
  const std::vector<std::uint8_t> group = read_file("group.dbf");
  const PtyResult run = run_in_pty(
      {program_under_test(), {}, dir.path()},
      {wait_for_output(kAddressPrompt), type_keys("n\r"), wait_for_output(kGroupPrompt),
       run_action([&] { write_in_place("address.dbf", grown); }), type_keys("n\r")});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file("address.dbf"), grown);
  EXPECT_EQ(read_file("group.dbf"), group);
}

// In-process, with the other program acting at a chosen file call of the
// repair run; the tables held as the program holds them (under a write
// lease here) and as where no lease can be had.
class ChangedDuringTheRun : public VelmorRun, public ::testing::WithParamInterface<LinuxFiles::Leases> {
 protected:
  ChangedDuringTheRun()
      : VelmorRun(MemoryPool::kDefaultCapacity, GetParam() == LinuxFiles::Leases::kNone
                                                    ? HeldTables::kReadableByTheTest
                                                    : HeldTables::kAsTheProgramHoldsThem) {}

  void SetUp() override { write_velmor(); }

  // Runs the program with `change` done just before the first call of
  // `kind` on `path` after `after` such calls on that path; returns what the
  // changed table held right after the change.
  std::vector<std::uint8_t> run_changing(FileCall kind, const std::string& path, int after,
                                         const std::string& changed, const std::function<void()>& change) {
    int seen = 0;
    std::vector<std::uint8_t> left;
    files_.before_each_call([&](FileCall call) {
      if (call != kind || recorder_.calls().back().path != path || seen++ != after) return;
      change();
      left = read_file(changed);
    });
    exit_code_ = run_once();
    files_.before_each_call({});
    return left;
  }

  void expect_report_32() {
    EXPECT_EQ(exit_code_, kReportExitCode) << console_.text;
    const std::string report = run_time_error_report(dos::kSharingViolation);
    ASSERT_GE(console_.text.size(), report.size());
    EXPECT_EQ(console_.text.substr(console_.text.size() - report.size()), report) << console_.text;
  }

  int exit_code_ = -1;
};

void append_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new row", 7), 7);
  ::close(fd);
}

// At the look before the repair: nothing is written to any table, and the
// compound index file stays.
TEST_P(ChangedDuringTheRun, AtTheLookBeforeTheRepairNothingIsWritten) {
  const std::vector<std::uint8_t> config = read_file("config.dbf");
  const std::vector<std::uint8_t> left =
      run_changing(FileCall::kCheck, "address.dbf", 0, "address.dbf", [] { append_bytes("address.dbf"); });
  expect_report_32();
  EXPECT_EQ(console_.text.find("Fixing User"), std::string::npos) << console_.text;
  EXPECT_EQ(read_file("address.dbf"), left);
  EXPECT_EQ(read_file("config.dbf"), config);
  EXPECT_TRUE(file_exists("address.cdx"));
}

// At the first renumbered row: the counter was stored and the compound
// index file erased before it, which leaves the address book consistent (a
// counter above every number, an index that Velmor rebuilds); no row is
// written, and the next run repairs the table as the other program left it.
TEST_P(ChangedDuringTheRun, AtTheFirstRenumberedRowNoRowIsWritten) {
  const std::vector<std::uint8_t> left =
      run_changing(FileCall::kWrite, "address.dbf", 0, "address.dbf", [] { append_bytes("address.dbf"); });
  expect_report_32();
  EXPECT_EQ(read_file("address.dbf"), left);
  const std::int32_t laddr = stored_counter("config.dbf", kConfigLaddrOffset);
  const std::vector<std::int32_t> numbers = field_numbers(left, kExtraAddressNumberOffset, 8);
  EXPECT_GT(laddr, *std::max_element(numbers.begin(), numbers.end()));
  EXPECT_FALSE(file_exists("address.cdx"));
  EXPECT_EQ(run_once(), 0) << console_.text;
  EXPECT_NE(console_.text.find("\tFixing User: Theta"), std::string::npos) << console_.text;
}

// config.dbf changed by another program between the look for holders,
// which keeps the file it took, and the repair's open: the file is opened
// afresh, as it is now, and the repair goes on with it.
TEST_P(ChangedDuringTheRun, ConfigChangedBeforeTheRepairIsOpenedAfresh) {
  std::size_t changed_at = 0;
  std::uint8_t changed_to = 0;
  run_changing(FileCall::kCheck, "config.dbf", 0, "config.dbf", [&] {
    std::vector<std::uint8_t> bytes = read_file("config.dbf");
    changed_at = geometry_of(bytes).record_at(1) + 1;
    bytes[changed_at] ^= 0x20;
    changed_to = bytes[changed_at];
    write_in_place("config.dbf", bytes);
  });
  EXPECT_EQ(exit_code_, 0) << console_.text;
  EXPECT_NE(console_.text.find("\tFixing User: Theta"), std::string::npos) << console_.text;
  const std::vector<std::uint8_t> config = read_file("config.dbf");
  ASSERT_GT(config.size(), changed_at);
  EXPECT_EQ(config[changed_at], changed_to) << "the other program's change";
  const std::vector<std::int32_t> numbers = field_numbers(read_file("address.dbf"), kExtraAddressNumberOffset, 8);
  EXPECT_GT(field_numbers(config, kConfigLaddrOffset, 8)[0], *std::max_element(numbers.begin(), numbers.end()));
}

// The look at config.dbf's open (of the file the look for holders took,
// kept since) comes first; the change comes after it, before the close.
TEST_P(ChangedDuringTheRun, ConfigChangedBetweenItsOpenAndItsCloseGetsNoCounter) {
  const std::vector<std::uint8_t> left =
      run_changing(FileCall::kCheck, "config.dbf", 1, "config.dbf", [] {
        std::vector<std::uint8_t> bytes = read_file("config.dbf");
        bytes[geometry_of(bytes).record_at(1) + 1] ^= 0x20;
        write_in_place("config.dbf", bytes);
      });
  expect_report_32();
  EXPECT_EQ(read_file("config.dbf"), left);
  EXPECT_EQ(console_.text.find("Fixing User"), std::string::npos) << console_.text;
  EXPECT_TRUE(file_exists("address.cdx"));
}

INSTANTIATE_TEST_SUITE_P(Leases, ChangedDuringTheRun,
                         ::testing::Values(LinuxFiles::Leases::kWhereTheyCanBeHad, LinuxFiles::Leases::kNone),
                         [](const ::testing::TestParamInfo<LinuxFiles::Leases>& info) {
                           return std::string(info.param == LinuxFiles::Leases::kNone ? "WithoutLease"
                                                                                      : "UnderALease");
                         });

}  // namespace
}  // namespace tamsk::testing
