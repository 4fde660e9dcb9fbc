// End to end: `tamsk --help` and `tamsk --version` in a Velmor directory
// with duplicates answer on standard output and end with 0, asking nothing
// and leaving every file as it was, its modification time included.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

struct Case {
  const char* argument;
  std::vector<std::string> shown;  // each must be a whole line of the output
};

const Case kCases[] = {
    {"--help", {"Usage: tamsk", "  --help     show this text", "  --version  show the version and the licence"}},
    {"--version", {"tamsk " TAMSK_VERSION}},
};

TEST(AppCommandLine, HelpAndVersionAnswerWithoutARun) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    ScratchDir dir;
    write_duplicates();
    const Snapshot before = snapshot();
    // On a terminal: a run would ask and wait until the step limit.
    const PtyResult run = run_in_pty({program_under_test(), {c.argument}, "."}, {});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.settings_restored);
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.back(), '\n');
    for (const std::string& line : c.shown) {
      EXPECT_NE(("\n" + run.output).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << run.output;
    }
    // Without a terminal, standard output in a file: the same text.
    EXPECT_EQ(run_tamsk(dir.path(), {c.argument}).output, run.output);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST(AppCommandLine, HelpNamesTheManualAndTheQuestion) {
  ScratchDir dir;
  const ProgramResult run = run_tamsk(dir.path(), {"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"man tamsk", "Fix it? (y/n):", "DATA", "address.dbf"}) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(directory_names().empty());
}

}  // namespace
}  // namespace tamsk::testing
