// End to end: the built program in the process it is started in: standard
// descriptors closed, output into a pipe whose reader has gone, a terminal
// that hangs up, the ending signals. The tables' bytes are compared with
// those of a normal run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/emulation.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {


// Both tables with one duplicate pair: every run below starts from these.
void write_pairs() {
  write_dbf("address.dbf", address_layout(), {address_row("A", 1), address_row("B", 1)});
  write_dbf("group.dbf", group_layout(), {group_row("G", 2), group_row("H", 2)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
}

std::vector<std::int32_t> address_numbers() {
  return table_numbers("address.dbf", kAddressNumberOffset);
}
std::vector<std::int32_t> group_numbers() { return table_numbers("group.dbf", kGroupNumberOffset); }
std::int32_t laddr() { return stored_counter("config.dbf", kConfigLaddrOffset); }
std::int32_t lgroup() { return stored_counter("config.dbf", kConfigLgroupOffset); }

struct Tables {
  std::vector<std::uint8_t> address, group, config;
  bool operator==(const Tables&) const = default;
};

// The three tables as they lie now, the date of last update blanked (a run
// that crosses midnight differs only there).
Tables tables_now() {
  Tables t{read_file("address.dbf"), read_file("group.dbf"), read_file("config.dbf")};
  for (auto* bytes : {&t.address, &t.group, &t.config}) std::fill(bytes->begin() + 1, bytes->begin() + 4, 0);
  return t;
}

struct Reference {
  Tables before, repaired;
  std::string output;  // of the run answered y twice
};

// The tables before, and after a normal run answered y at both questions.
Reference reference_run() {
  ScratchDir dir;
  write_pairs();
  Reference r;
  r.before = tables_now();
  const PtyResult run = run_in_pty({program_under_test(), {}, "."},
                                   {wait_for_output(kAddressPrompt), type_keys("y\r"),
                                    wait_for_output(kGroupPrompt), type_keys("y\r")});
  EXPECT_EQ(run.failure, "");
  r.repaired = tables_now();
  r.output = run.output;
  return r;
}

// Started with standard descriptors closed, at a terminal and answered y
// twice, the run leaves the tables exactly as a normal one; without a
// terminal, as it found them. Standard output closed is the case that once
// wrote the messages into address.dbf. With output closed the questions are
// followed on the terminal (the first cursor query), so both replies are
// typed there at once.
TEST(AppDescriptors, ClosedStandardDescriptorsNeverReachATable) {
  const Reference reference = reference_run();
  const std::vector<std::vector<int>> closed_sets = {{1}, {0, 1}, {0, 1, 2}, {1, 2}, {0}, {2}};
  for (const std::vector<int>& closed : closed_sets) {
    std::string name = "closed";
    for (int fd : closed) name += " " + std::to_string(fd);
    SCOPED_TRACE(name);
    {
      ScratchDir dir;
      write_pairs();
      PtyOptions options;
      options.child.closed_descriptors = closed;
      const PtyResult run = run_in_pty({program_under_test(), {}, "."},
                                       {wait_for_terminal("\x1b[6n"), type_keys("y\ry\r")}, options);
      EXPECT_EQ(run.failure, "");
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_TRUE(run.settings_restored);
      EXPECT_TRUE(tables_now() == reference.repaired);
      const bool output_open = std::find(closed.begin(), closed.end(), 1) == closed.end();
      EXPECT_EQ(run.output, output_open ? reference.output : "");
      EXPECT_FALSE(file_exists("temp0000.fdx"));
      EXPECT_FALSE(file_exists("temp0001.fdx"));
    }
    {
      ScratchDir dir;
      write_pairs();
      ChildSetup setup;
      setup.closed_descriptors = closed;
      const PtyResult run = run_without_terminal({program_under_test(), {}, "."}, setup);
      EXPECT_EQ(run.failure, "");
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_TRUE(tables_now() == reference.before);
    }
  }
}

// Standard output appended to a table, as after `tamsk >>address.dbf`: not a
// byte of the text reaches it. The text goes to standard error instead
// (here a file of its own, holding exactly a normal run's output), or
// nowhere when standard error is a table too; answered y on a terminal, the
// repair leaves the tables exactly as a normal run, config.dbf as output
// included.
TEST(AppDescriptors, StandardOutputThatIsATableNeverReceivesTheText) {
  const Reference reference = reference_run();
  std::string quiet_output;
  {
    ScratchDir dir;
    write_pairs();
    quiet_output = run_without_terminal({program_under_test(), {}, "."}).output;
  }
  struct Case {
    const char* redirections;
    bool text_in_error_file;
  };
  const Case cases[] = {
      {">>address.dbf 2>error.txt", true},
      {">>config.dbf 2>error.txt", true},
      {">>temp0000.fdx 2>error.txt", true},
      {">>group.dbf 2>>group.dbf", false},
      {">>address.dbf 2>>config.dbf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirections);
    ScratchDir dir;
    write_pairs();
    write_file("temp0000.fdx", std::string());
    write_file("error.txt", std::string());
    const PtyResult run = run_without_terminal(
        {"/bin/sh", {"-c", std::string("exec \"$0\" ") + c.redirections, program_under_test()}, "."});
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(tables_now() == reference.before);
    const std::vector<std::uint8_t> error_text = read_file("error.txt");
    EXPECT_EQ(std::string(error_text.begin(), error_text.end()), c.text_in_error_file ? quiet_output : "");
  }
  ScratchDir dir;
  write_pairs();
  const PtyResult run = run_in_pty({"/bin/sh", {"-c", "exec \"$0\" >>config.dbf", program_under_test()}, "."},
                                   {wait_for_terminal(kAddressPrompt), type_keys("y\r"),
                                    wait_for_terminal(kGroupPrompt), type_keys("y\r")});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(tables_now() == reference.repaired);
}

// When a closed standard descriptor cannot be opened (no file handle left
// under the limit), nothing is opened: the run ends at once with report 4.
TEST(AppDescriptors, AStandardDescriptorThatCannotBeHadEndsTheRunBeforeAnythingIsOpened) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime cannot start under a limit of two descriptors";
#endif
  if (kEmulator != nullptr) GTEST_SKIP() << kEmulator << " cannot start under a limit of two descriptors";
  ScratchDir dir;
  write_pairs();
  const Tables before = tables_now();
  ChildSetup setup;
  setup.closed_descriptors = {0, 2};
  setup.file_limit = 2;  // 0 can be had again, 2 cannot
  const PtyResult run = run_without_terminal({program_under_test(), {}, "."}, setup);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "\r\nQUELD Run-Time Error # 000004\r\n");
  EXPECT_TRUE(tables_now() == before);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
}

// Output into a pipe whose reader has gone after the first line, both
// questions answered y on the terminal: every later write is lost, and the
// repair completes as a normal one.
TEST(AppPipes, AReaderThatHasGoneLosesTheTextAndTheRepairCompletes) {
  const Reference reference = reference_run();
  ScratchDir dir;
  write_pairs();
  const std::string script = "{ \"$0\"; echo $? > status.txt; } | head -n 1";
  const PtyResult run = run_in_pty({"/bin/sh", {"-c", script, program_under_test()}, "."},
                                   {wait_for_terminal("\x1b[6n"),
                                    pause_for(std::chrono::milliseconds{200}),  // head is gone
                                    type_keys("y\r"), wait_for_terminal("\x1b[6n"), type_keys("y\r")});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "\r\n");
  EXPECT_EQ(read_file("status.txt"), (std::vector<std::uint8_t>{'0', '\n'}));
  EXPECT_TRUE(run.settings_restored);
  EXPECT_TRUE(tables_now() == reference.repaired);
  EXPECT_EQ(laddr(), 4);
  EXPECT_EQ(lgroup(), 4);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
}

// The terminal hangs up at the group question after y at the address
// question, SIGHUP ignored as under nohup: the group table stays as it was.
TEST(AppHangUp, HangUpAtTheGroupQuestionLeavesTheGroupTableUnchanged) {
  ScratchDir dir;
  write_pairs();
  const auto group_before = read_file("group.dbf");
  PtyOptions options;
  options.child.ignored_signals = {SIGHUP};
  const PtyResult run = run_in_pty({program_under_test(), {}, "."},
                                   {wait_for_output(kAddressPrompt), type_keys("y\r"),
                                    wait_for_output(kGroupPrompt), hang_up()},
                                   options);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(kGroupPrompt + "\r\r\nShutting Down!"), std::string::npos);
  EXPECT_EQ(address_numbers(), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(laddr(), 4);
  EXPECT_EQ(read_file("group.dbf"), group_before);
  EXPECT_EQ(lgroup(), 1);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
}

// A file size limit (ulimit -f) that the address table reaches past, by a
// byte or more, above both temporary indexes and config.dbf: known before
// anything is written, the run ends right after the answer with its report
// (31, as the write would) and the terminal put back, not by SIGXFSZ, and no
// table changes. A limit at the table's very end lets the repair go through.
TEST(AppLimits, ATablePastTheFileSizeLimitEndsTheRepairBeforeAnyChange) {
  std::vector<DbfRow> rows;
  for (int i = 1; i <= 999; ++i) rows.push_back(address_row("A" + std::to_string(i), i));
  rows.push_back(address_row("Z", 1));  // renumbered, the table's last record
  const long long table_end = static_cast<long long>(kAddressHeaderLength + 1000 * kAddressRecordLength);
  for (const long long limit : {table_end / 2, table_end - 1, table_end}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    write_dbf("address.dbf", address_layout(), rows);
    write_dbf("group.dbf", group_layout(), {group_row("G", 2), group_row("H", 2)});
    write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
    write_file("address.cdx", std::string("stale"));
    const Tables before = tables_now();
    PtyOptions options;
    options.child.size_limit = limit;
    std::vector<PtyStep> steps = {wait_for_output(kAddressPrompt), type_keys("y\r")};
    if (limit == table_end) steps.insert(steps.end(), {wait_for_output(kGroupPrompt), type_keys("n\r")});
    const PtyResult run = run_in_pty({program_under_test(), {}, "."}, steps, options);
    ASSERT_EQ(run.failure, "") << run.output;
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.settings_restored);
    if (limit == table_end) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(address_numbers().back(), 1001);
      EXPECT_FALSE(file_exists("address.cdx"));
      continue;
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(ends_with(run.output, kAddressPrompt + "y\r" + run_time_error_report(dos::kGeneralFailure)))
        << run.output;
    EXPECT_TRUE(tables_now() == before);
    EXPECT_TRUE(file_exists("address.cdx"));
  }
}

// INT, TERM, HUP and QUIT at the group question, and ALRM, USR1 and XCPU as
// a parent or a limit sends them, both temporary indexes on disk: the run
// ends by the signal with the terminal put back, no file of the run is left,
// and the address repair already made stays whole.
TEST(AppSignals, EndingSignalsLeaveNoFileOfTheRun) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_pairs();
    const PtyResult run = run_in_pty({program_under_test(), {}, "."},
                                     {wait_for_output(kAddressPrompt), type_keys("y\r"),
                                      wait_for_output(kGroupPrompt), send_signal(signal_number)});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.signal, signal_number);
    EXPECT_TRUE(run.settings_restored);
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"address.dbf", "config.dbf", "group.dbf"}));
    EXPECT_EQ(address_numbers(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(laddr(), 4);
    EXPECT_EQ(group_numbers(), (std::vector<std::int32_t>{2, 2}));
  }
}

}  // namespace
}  // namespace tamsk::testing
