// End to end: the command lines that are no run. `-h`/`--help` and
// `-V`/`--version` in a Velmor directory with duplicates answer on standard
// output and end with 0; any other option, or a second one, ends with a
// usage line on standard error and 64; each asks nothing and leaves every
// file as it was, its modification time included. Words that are no option
// are passed over (app_missing_table_test runs them). A text that cannot be
// written is a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

using Snapshot = std::map<std::string, std::pair<std::vector<std::uint8_t>, long long>>;

// Every file of the current directory: its bytes and modification time (ns).
Snapshot snapshot() {
  Snapshot files;
  for (const std::string& name : directory_names()) {
    struct stat info {};
    ::stat(name.c_str(), &info);
    files[name] = {read_file(name), info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
  }
  return files;
}

// A directory that a run would ask about: duplicates in both tables.
void write_duplicates() {
  write_dbf("address.dbf", address_layout(), {address_row("Alpha", 1, false), address_row("Beta", 1, false)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 2, false), group_row("Blue", 2, false)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("address.cdx", std::string("stale"));
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct Case {
  std::vector<std::string> arguments;
  int exit_code;
  std::vector<std::string> on_output;  // each a whole line of standard output
  std::vector<std::string> on_errors;  // each a whole line of standard error
};

const char kUsage[] = "Usage: tamsk [--check | -h | --help | -V | --version]";

const Case kCases[] = {
    {{"--help"}, 0, {"Usage: tamsk [--check]", "  -h, --help     show this text"}, {}},
    {{"-h"}, 0, {"Usage: tamsk [--check]", "  -V, --version  show the version and the licence"}, {}},
    {{"--version"}, 0, {"tamsk " TAMSK_VERSION}, {}},
    {{"-V"}, 0, {"tamsk " TAMSK_VERSION}, {}},
    // A word beside an option is passed over.
    {{"config.dbf", "-h", "help"}, 0, {"Usage: tamsk [--check]"}, {}},
    {{"--hepl"}, 64, {}, {"tamsk: unknown option '--hepl'", kUsage}},
    {{"--HELP"}, 64, {}, {"tamsk: unknown option '--HELP'", kUsage}},
    {{"-v"}, 64, {}, {"tamsk: unknown option '-v'", kUsage}},
    {{"help", "-x"}, 64, {}, {"tamsk: unknown option '-x'", kUsage}},
    {{"-V", "-h"}, 64, {}, {"tamsk: one option at most, not '-V' and '-h'", kUsage}},
    {{"--check", "--check"}, 64, {}, {"tamsk: one option at most, not '--check' and '--check'", kUsage}},
    // Bytes that would act on a terminal are shown, never sent.
    {{"-\x1b[2J\x07\xff\\"}, 64, {}, {"tamsk: unknown option '-\\x1b[2J\\x07\\xff\\x5c'", kUsage}},
};

std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "]";
  return text;
}

TEST(AppCommandLine, AnsweredWithoutARunAndWithoutOpeningAFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(shown(c.arguments));
    ScratchDir dir;
    write_duplicates();
    const Snapshot before = snapshot();
    // On a terminal: a run would ask and wait until the step limit.
    const PtyResult run = run_in_pty({program_under_test(), c.arguments, "."}, {});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.settings_restored);
    EXPECT_EQ(run.cursor_queries, 0);
    // Without a terminal, standard output and error in files.
    const ProgramResult plain = run_tamsk(dir.path(), c.arguments);
    EXPECT_EQ(plain.exit_code, c.exit_code);
    EXPECT_EQ(plain.output, run.output);
    for (const std::string& text : {plain.output, plain.errors}) {
      EXPECT_EQ(text.find('\r'), std::string::npos) << text;
      if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n');
      }
    }
    EXPECT_EQ(plain.output.empty(), c.on_output.empty()) << plain.output;
    EXPECT_EQ(plain.errors.empty(), c.on_errors.empty()) << plain.errors;
    for (const std::string& line : c.on_output) {
      EXPECT_TRUE(has_line(plain.output, line)) << line << " in\n" << plain.output;
    }
    for (const std::string& line : c.on_errors) {
      EXPECT_TRUE(has_line(plain.errors, line)) << line << " in\n" << plain.errors;
    }
    EXPECT_EQ(snapshot(), before);
  }
}

TEST(AppCommandLine, HelpNamesTheManualTheQuestionAndTheCheck) {
  ScratchDir dir;
  const ProgramResult run = run_tamsk(dir.path(), {"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"man tamsk", "Fix it? (y/n):", "y, Y or Yy", "DATA", "address.dbf", "--check",
                           "3 duplicates found by --check", "64 an unknown option"}) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(directory_names().empty());
}

// Standard output that takes nothing (a full disk, here /dev/full) or has no
// reader: the text is lost, and the exit status says so.
TEST(AppCommandLine, AHelpOrVersionThatCannotBeWrittenIsAFailure) {
  for (const std::string redirect : {">/dev/full", "| true"}) {
    for (const char* argument : {"--help", "-V"}) {
      SCOPED_TRACE(redirect + " " + argument);
      // A reader that has gone before the text comes: the shell waits for
      // `true` to end first.
      const std::string command = redirect[0] == '|'
                                      ? "exec 3>&1; { sleep 0.2; '" + program_under_test() + "' " + argument +
                                            " 2>/dev/null; echo $? >&3; } | true"
                                      : "'" + program_under_test() + "' " + argument + " >/dev/full 2>/dev/null";
      if (redirect[0] == '|') {
        FILE* shell = ::popen(command.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        char status[16] = {};
        ASSERT_NE(std::fgets(status, sizeof status, shell), nullptr);
        ::pclose(shell);
        EXPECT_EQ(std::atoi(status), 74);
      } else {
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 74);
      }
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
