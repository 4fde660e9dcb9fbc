// End to end: the built program run in a scratch directory where tables are
// missing, checking the exact bytes of standard output and the exit code.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {


// Runs the built program in a directory where a table is missing and expects the report for the
// first one it cannot find. A parameter row lists what to create and which arguments to pass; one
// test body builds that directory, runs the program and compares the output with the banner plus
// missing_report. The rows fix the search order as address, config, group: with address.dbf alone
// present, config.dbf is reported although group.dbf is missing as well.
std::string missing_report(const std::string& name) {
  return "\r\n*** Error: Tamsk cannot find the database " + name + "." +
         "\r\n\tThis utility must be run in your VELMOR directory!" +
         "\r\n\tExample:  If your VELMOR directory is C:\\VELMOR then" +
         "\r\n\tchange to that directory and then run this program." + "\r\nShutting Down!";
}

struct MissingCase {
  const char* title;
  std::vector<std::string> files;  // created empty
  std::vector<std::string> directories;
  std::vector<std::string> arguments;
  const char* reported;
};
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.title; }

class MissingTableRun : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingTableRun, ReportsTheFirstMissingTableAndExitsWithOne) {
  ScratchDir dir;
  const MissingCase& c = GetParam();
  // Directories come first because a file entry such as DATA/address.dbf needs its parent to
  // exist.
  for (const std::string& d : c.directories) make_directory(d);
  for (const std::string& f : c.files) write_file(f, std::string("x"));
  ProgramResult run = run_tamsk(dir.path(), c.arguments);
  EXPECT_EQ(run.exit_code, 1);
  // Comparing the whole output also shows that no scan began and that nothing, not even a line
  // break, follows the last message.
  EXPECT_EQ(run.output, kBanner + missing_report(c.reported));
  EXPECT_EQ(run.errors, "");  // no numbered report
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
}

// UpperCaseOnDisk expects group.dbf, which shows that ADDRESS.DBF and data/Config.Dbf were both
// accepted as the tables sought before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTableRun,
    ::testing::Values(
        MissingCase{"EmptyDirectory", {}, {}, {}, "address.dbf"},
        MissingCase{"ConfigMissingGroupPresent", {"address.dbf", "group.dbf"}, {}, {}, "config.dbf"},
        MissingCase{"GroupMissingToo", {"address.dbf"}, {}, {}, "config.dbf"},
        MissingCase{"GroupMissing", {"address.dbf", "config.dbf"}, {}, {}, "group.dbf"},
        MissingCase{"MixedPlaces", {"DATA/address.dbf", "config.dbf"}, {"DATA"}, {}, "group.dbf"},
        MissingCase{"DirectoryNamedLikeTable", {"config.dbf", "group.dbf"}, {"address.dbf"}, {},
                    "address.dbf"},
        MissingCase{"UpperCaseOnDisk", {"ADDRESS.DBF", "data/Config.Dbf"}, {"data"}, {}, "group.dbf"},
        // The program takes no operands: words that are no option, and
        // everything after "--", change nothing.
        MissingCase{"WordsPassedOver", {"address.dbf"}, {}, {"config.dbf", "help", "", "-", "/?"},
                    "config.dbf"},
        MissingCase{"OptionsEndAtTwoHyphens", {"address.dbf"}, {}, {"--", "--help", "-x"}, "config.dbf"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace tamsk::testing
