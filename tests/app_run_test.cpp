// End to end: the built program on Velmor directories with and without
// duplicates, answered in a pseudo-terminal with standard output in a file,
// checking the exact bytes of the screen and of the tables afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {


// Runs the built program on small tables of known numbers and compares its screen, exit code and
// tables with worked results. Rows become table files in the current directory, replies are typed
// through a pseudo-terminal or the program runs without one, and numbers are read back from the
// raw bytes. ScratchDir must come first, because the tests write by relative name. Rows sharing a
// number are taken in record order: the first keeps it, the others get numbers from one above the
// larger of row count and highest number, and config.dbf receives the next free one.
struct Row {
  std::string name;
  long long number;
  bool deleted = false;
};

std::vector<DbfRow> address_rows(const std::vector<Row>& rows) {
  std::vector<DbfRow> out;
  for (const Row& r : rows) out.push_back(address_row(r.name, r.number, r.deleted));
  return out;
}

std::vector<DbfRow> group_rows(const std::vector<Row>& rows) {
  std::vector<DbfRow> out;
  for (const Row& r : rows) out.push_back(group_row(r.name, r.number, r.deleted));
  return out;
}

// Both counters start at 1 unless given, so a repair that stores its next free number is visible
// in config.dbf, which holds a single record.
void write_velmor(const std::vector<Row>& address, const std::vector<Row>& groups,
                  long long laddr = 1, long long lgroup = 1) {
  write_dbf("address.dbf", address_layout(), address_rows(address));
  write_dbf("group.dbf", group_layout(), group_rows(groups));
  write_dbf("config.dbf", config_layout(), {config_row(laddr, lgroup)});
}

// The numbers of a table file read straight from its bytes: the field of
// `width` characters at `offset` in each record, parsed as decimal (not by
// the table layer's reading).
std::vector<long long> numbers_in(const std::string& path, int offset, int width = 8) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  std::vector<long long> numbers;
  // Record numbers start at 1, not 0. std::stoll skips the blanks in front of a number and throws
  // on a field that is entirely blank, so a number wiped by the program fails the test.
  for (std::uint32_t r = 1; r <= geometry_of(bytes).record_count; ++r) {
    numbers.push_back(std::stoll(field_text(bytes, r, offset, width)));
  }
  return numbers;
}

std::vector<long long> address_numbers() { return numbers_in("address.dbf", kAddressNumberOffset); }
std::vector<long long> group_numbers() { return numbers_in("group.dbf", kGroupNumberOffset); }
// Element 0 is record 1 of config.dbf; an empty table would leave nothing to index.
long long config_counter(int offset) { return numbers_in("config.dbf", offset)[0]; }
long long laddr() { return config_counter(kConfigLaddrOffset); }
long long lgroup() { return config_counter(kConfigLgroupOffset); }

// Runs tamsk in the current directory, typing each reply when its prompt
// shows.
PtyResult run_answering(const std::vector<std::string>& replies) {
  // A reply carries its own ending key: "y\r" ends with Enter, while a lone "\x1b" is complete as
  // it is. The list needs one entry for each question the run will ask, since every reply is
  // preceded by a wait for a prompt.
  std::vector<PtyStep> steps;
  for (const std::string& reply : replies) {
    steps.push_back(wait_for_output("(y/n): "));
    steps.push_back(type_keys(reply));
  }
  return run_in_pty({program_under_test(), {}, "."}, steps);
}

// Messages begin with their line break instead of ending with it, so expected screens are built by
// putting the break in front.
std::string line(const std::string& text) { return "\r\n" + text; }

// Address: two rows, highest number 1, so Beta gets 3 and 4 is stored. Groups: two rows, highest
// number 4, so Blue gets 5 and 6 is stored. The first case is decided by the row count, the second
// by the highest number.
TEST(AppRun, ScreenOfARunWithOnePairInEachTableAnsweredYesTwice) {
  ScratchDir dir;
  write_velmor({{"Alpha", 1}, {"Beta", 1}}, {{"Red", 4}, {"Blue", 4}});
  write_file("address.cdx", std::string("stale"));
  write_file("group.cdx", std::string("stale"));
  PtyResult run = run_answering({"y\r", "y\r"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  // The two tables differ in layout: address duplicates have no tab and a blank line stands before
  // the question, while group duplicates are indented and the question follows directly. The "\r"
  // after the echoed y precedes the "\r\n" of the next message.
  EXPECT_EQ(run.output, kBanner + line("Scanning Address Book for duplicate entries:") +
                            line("Duplicate: Alpha, Beta") + line("") + line(kAddressPrompt) +
                            "y\r" + line("\tFixing User: Beta") + line("Deleting address.cdx") +
                            line("Scanning Group Database for duplicate entries:") +
                            line("\tDuplicate: Red, Blue") + line(kGroupPrompt) + "y\r" +
                            line("\tFixing Group: Blue") + line("Deleting group.cdx") +
                            line("Shutting Down!"));
  EXPECT_TRUE(run.settings_restored);
  EXPECT_EQ(address_numbers(), (std::vector<long long>{1, 3}));
  EXPECT_EQ(laddr(), 4);
  EXPECT_EQ(group_numbers(), (std::vector<long long>{4, 5}));
  EXPECT_EQ(lgroup(), 6);
  EXPECT_FALSE(file_exists("address.cdx"));
  EXPECT_FALSE(file_exists("group.cdx"));
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
}

// The bytes of every write(2) to standard output, in order, from an strace
// log written with -xx (every byte of a string as \xNN).
std::vector<std::string> standard_output_writes(const std::string& log) {
  std::vector<std::string> writes;
  std::ifstream in(log);
  for (std::string entry; std::getline(in, entry);) {
    // The call is searched for within the entry because strace -f puts a process id in front of
    // it. Entries for other descriptors or events do not match and are passed over.
    const std::size_t call = entry.find("write(1, \"");
    if (call == std::string::npos) continue;
    std::string bytes;
    // The 10 is the length of the text searched for, up to and including the opening quote. Each
    // byte takes four characters, so \x0d yields "0d" and then 13; the closing quote is not "\x"
    // and ends the loop. The length test keeps substr inside the entry.
    for (std::size_t at = call + 10; at + 4 <= entry.size() && entry.compare(at, 2, "\\x") == 0; at += 4) {
      bytes += static_cast<char>(std::stoi(entry.substr(at + 2, 2), nullptr, 16));
    }
    writes.push_back(bytes);
  }
  return writes;
}

// Every message is one write of its line break and its text, with the
// output on the terminal, where names take their terminal form, and into a
// file; the reply's echo and the carriage return behind it are writes of
// their own.
TEST(AppRun, EachMessageIsOneWriteOfItsLineBreakAndText) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* title;
    bool tables;
    bool output_to_terminal;
    std::vector<std::string> writes;
  };
  const std::string first_lines[] = {line("TAMSK 1.0 - Velmor 1.x Address Book Fixer Utility"),
                                     line(std::string(54, '-'))};
  // "\\x81" is four visible characters, the form the name takes on the terminal. There is no
  // "Deleting group.cdx" entry because this test creates address.cdx alone.
  const std::vector<std::string> repair = {
      first_lines[0], first_lines[1], line("Scanning Address Book for duplicate entries:"),
      line("Duplicate: Alpha, G\\x81nther"), line(""), line(kAddressPrompt), "y", "\r",
      line("\tFixing User: G\\x81nther"), line("Deleting address.cdx"),
      line("Scanning Group Database for duplicate entries:"), line("\tDuplicate: Red, Blue"),
      line(kGroupPrompt), "y", "\r", line("\tFixing Group: Blue"), line("Shutting Down!")};
  // Entries 3 and 8 are the two that show the name with byte 0x81; in a file they hold that single
  // byte. Inserting a message into repair shifts these positions.
  std::vector<std::string> repair_into_file = repair;
  repair_into_file[3] = line("Duplicate: Alpha, G\x81nther");
  repair_into_file[8] = line("\tFixing User: G\x81nther");
  const Case cases[] = {
      {"repair, output on the terminal", true, true, repair},
      {"repair, output into a file", true, false, repair_into_file},
      {"missing table", false, false,
       {first_lines[0], first_lines[1], line("*** Error: Tamsk cannot find the database address.dbf."),
        line("\tThis utility must be run in your VELMOR directory!"),
        line("\tExample:  If your VELMOR directory is C:\\VELMOR then"),
        line("\tchange to that directory and then run this program."), line("Shutting Down!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    if (c.tables) {
      write_velmor({{"Alpha", 1}, {"G\x81nther", 1}}, {{"Red", 4}, {"Blue", 4}});
      write_file("address.cdx", std::string("stale"));
    }
    // The log lies beside the scratch directory, not in it, so the program's directory holds just
    // what the case put there. The process id keeps test processes running at the same time from
    // sharing a log.
    const std::string log = dir.path() + "/../" + std::to_string(::getpid()) + "_writes.log";
    // The missing-table case asks nothing, so its steps stay empty; waiting for a prompt there
    // would never be satisfied.
    std::vector<PtyStep> steps;
    if (c.tables) {
      steps = {wait_for_output(kAddressPrompt), type_keys("y\r"), wait_for_output(kGroupPrompt), type_keys("y\r")};
    }
    PtyOptions options;
    options.output_to_terminal = c.output_to_terminal;
    // Tracing slows the program down, hence limits set explicitly to thirty seconds.
    options.step_limit = std::chrono::milliseconds{30000};
    options.exit_limit = std::chrono::milliseconds{30000};
    // strace shortens strings to 32 bytes by default, which would cut most of these messages; -s
    // 4096 keeps them whole. -xx gives the form standard_output_writes parses, and -f follows
    // child processes.
    const PtyResult run = run_in_pty(
        {"/usr/bin/strace", {"-f", "-xx", "-s", "4096", "-o", log, "-e", "trace=write", program_under_test()}, "."},
        steps, options);
    // The log must be read before it is unlinked. An empty result is tested before run.failure, so
    // that a system which forbids tracing skips the test instead of failing it.
    const std::vector<std::string> writes = standard_output_writes(log);
    ::unlink(log.c_str());
    if (writes.empty()) GTEST_SKIP() << "strace could not trace here";
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, c.tables ? 0 : 1);
    EXPECT_EQ(writes, c.writes);
  }
}

// -1 and 0 are ordinary numbers here and differ from 2, so nothing is shared. No question comes
// up, which is why a run without a terminal is enough. Whole files are compared, header included:
// a clean run must not store a counter either.
TEST(AppRun, CleanRunAsksNothingAndLeavesTheTablesAsTheyWere) {
  ScratchDir dir;
  write_velmor({{"Ann", 2}, {"Bob", -1}, {"Cy", 0}}, {{"Red", 1}});
  const auto address_before = read_file("address.dbf");
  const auto config_before = read_file("config.dbf");
  ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kBanner + line("Scanning Address Book for duplicate entries:") +
                            line("\tAddress book okay!") +
                            line("Scanning Group Database for duplicate entries:") +
                            line("\tGroup Book Okay!") + line("Shutting Down!"));
  EXPECT_EQ(read_file("address.dbf"), address_before);
  EXPECT_EQ(read_file("config.dbf"), config_before);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
}

// Today's date as the table header holds it.
std::vector<std::uint8_t> today_bytes() {
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2026 becomes 126, 3, 5. The date is
  // that of the local time zone.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::uint8_t>(local.tm_year), static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>(local.tm_mday)};
}

// Five rows with highest number 9 make 10 the first fresh number: Gamma gets 10, Delta 11, and 12
// is stored. The run of three is listed pair by pair, giving three "Duplicate:" lines but two
// "Fixing" lines.
TEST(AppRun, WorkedExampleRenumbersGammaAndDeltaAndStoresTwelve) {
  ScratchDir dir;
  const std::vector<Row> rows = {
      {"Alpha", 3}, {"Beta", 5}, {"Gamma", 3}, {"Delta", 3}, {"Epsilon", 9}};
  write_velmor(rows, {{"Red", 1}});
  // Taken before the run and then patched by hand, so that a change to another byte of the table
  // shows up as a difference.
  std::vector<std::uint8_t> expected = read_file("address.dbf");
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kBanner + line("Scanning Address Book for duplicate entries:") +
                            line("Duplicate: Alpha, Gamma") + line("Duplicate: Alpha, Delta") +
                            line("Duplicate: Gamma, Delta") + line("") + line(kAddressPrompt) +
                            "y\r" + line("\tFixing User: Gamma") + line("\tFixing User: Delta") +
                            line("Scanning Group Database for duplicate entries:") +
                            line("\tGroup Book Okay!") + line("Shutting Down!"));
  // Only the two number fields and the header date changed.
  const std::string ten = number_text(10, 8), eleven = number_text(11, 8);
  // Gives the byte offset in the file of a record's number field; records count from 1, so Gamma
  // is 3 and Delta 4.
  const auto number_of_record = [](std::size_t record) {
    return field_at(kAddressHeaderLength, kAddressRecordLength, record, kAddressNumberOffset);
  };
  std::copy(ten.begin(), ten.end(), expected.begin() + number_of_record(3));
  std::copy(eleven.begin(), eleven.end(), expected.begin() + number_of_record(4));
  const auto today = today_bytes();
  // Bytes 1 to 3 of a dBASE header are year, month and day of the last update; byte 0 before them
  // stays as written.
  std::copy(today.begin(), today.end(), expected.begin() + 1);
  EXPECT_EQ(read_file("address.dbf"), expected);
  EXPECT_EQ(laddr(), 12);
  EXPECT_EQ(read_file("config.dbf")[1], today[0]);
}

TEST(AppRun, ARunOfThreeKeepsTheFirstAndNumbersTheOthersAboveTheCount) {
  ScratchDir dir;
  std::vector<Row> rows;
  // R1 to R3 share 7 and R4 to R10 hold 0 to 6. The highest number is 7 but there are ten rows, so
  // the count decides: R2 gets 11, R3 gets 12, and 13 is stored.
  for (int i = 1; i <= 10; ++i) rows.push_back({"R" + std::to_string(i), i <= 3 ? 7 : i - 4});
  write_velmor(rows, {{"Red", 1}});
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(address_numbers(), (std::vector<long long>{7, 11, 12, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(laddr(), 13);
}

TEST(AppRun, FirstRenumberedRowIsAboveTheHighestNumber) {
  ScratchDir dir;
  std::vector<Row> rows;
  // i % 5 gives R1 to R9 the numbers 1, 2, 3, 4, 0, 1, 2, 3, 4, so R6 to R9 each repeat an earlier
  // row and R5 stands alone. R10's 500 exceeds the row count of ten and sets the start.
  for (int i = 1; i <= 10; ++i) rows.push_back({"R" + std::to_string(i), i == 10 ? 500 : i % 5});
  write_velmor(rows, {{"Red", 1}});
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  const auto numbers = address_numbers();
  EXPECT_EQ(numbers[5], 501);  // R6 (1) shares with R1
  EXPECT_EQ(laddr(), 505);  // four rows renumbered: 501 to 504
}

// A deleted row still takes part: Gone comes first among the 4s, so Live is the one renumbered.
// Fresh numbers go out in order of the old number, so the -1 pair is served first: four rows with
// highest number 4 give Minus 5, then Live 6.
TEST(AppRun, DeletedRowFirstInItsRunKeepsItsNumber) {
  ScratchDir dir;
  write_velmor({{"Gone", 4, true}, {"Live", 4}, {"Other", -1}, {"Minus", -1}}, {{"Red", 1}});
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(address_numbers(), (std::vector<long long>{4, 6, -1, 5}));
  // The first byte after the header is record 1's deletion mark.
  EXPECT_EQ(read_file("address.dbf")[kAddressHeaderLength], '*');  // the flag stays
}

// One pair of replies, address question first, with the repair expected from each. The second
// outcome can depend on the first reply, as the Esc cases show.
struct AnswerCase {
  const char* title;
  std::vector<std::string> replies;
  bool address_fixed;
  bool group_fixed;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.title; }

class AppAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AppAnswers, OnlyAYesRepairs) {
  ScratchDir dir;
  write_velmor({{"A", 1}, {"B", 1}}, {{"G", 2}, {"H", 2}});
  PtyResult run = run_answering(GetParam().replies);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  // Two rows numbered 1 give 3 for the second after a repair. In the group table two rows numbered
  // 2 also lead to 3, and an unrepaired row keeps its 2.
  EXPECT_EQ(address_numbers()[1], GetParam().address_fixed ? 3 : 1);
  EXPECT_EQ(group_numbers()[1], GetParam().group_fixed ? 3 : 2);
  // Whatever the first answer, the group table is still scanned.
  EXPECT_NE(run.output.find("Scanning Group Database"), std::string::npos);
  EXPECT_TRUE(run.settings_restored);
}

// Of the typed replies, y, Y and Yy repair; yes, yY, an empty line and a y behind a blank do not.
// Esc needs no Enter: at the first question it counts as no, at the second it leaves the earlier
// reply in force, so a previous y repairs the groups too.
INSTANTIATE_TEST_SUITE_P(
    Replies, AppAnswers,
    ::testing::Values(AnswerCase{"NoThenNo", {"n\r", "n\r"}, false, false},
                      AnswerCase{"YesTypedInFull", {"yes\r", "Y\r"}, false, true},
                      AnswerCase{"EscAtFirstCountsAsNo", {"\x1b", "n\r"}, false, false},
                      AnswerCase{"EscRepeatsTheFirstYes", {"y\r", "\x1b"}, true, true},
                      AnswerCase{"EmptyThenYy", {"\r", "Yy\r"}, false, true},
                      AnswerCase{"BlankBeforeY", {" y\r", "yY\r"}, false, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.title); });

TEST(AppRun, WithoutATerminalEveryQuestionCountsAsNo) {
  ScratchDir dir;
  write_velmor({{"A", 1}, {"B", 1}}, {{"G", 2}, {"H", 2}});
  ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(address_numbers(), (std::vector<long long>{1, 1}));
  EXPECT_EQ(group_numbers(), (std::vector<long long>{2, 2}));
  // With no reply to echo, the carriage return stands directly behind the prompt and the next
  // message's "\r\n" follows it, hence "\r\r\n".
  EXPECT_NE(run.output.find(kGroupPrompt + "\r\r\nShutting Down!"), std::string::npos);
}

TEST(AppRun, CompoundIndexInBothPlacesOnlyTheCurrentDirectoryOneGoes) {
  ScratchDir dir;
  make_directory("data");
  write_velmor({{"A", 1}, {"B", 1}}, {{"G", 2}, {"H", 2}});
  write_file("address.cdx", std::string("x"));
  write_file("data/ADDRESS.CDX", std::string("x"));
  write_file("data/group.cdx", std::string("x"));
  PtyResult run = run_answering({"y\r", "y\r"});
  ASSERT_EQ(run.failure, "");
  // "Scanning Group" directly after the deletion line shows that no second address index was
  // deleted.
  EXPECT_NE(run.output.find(line("Deleting address.cdx") + line("Scanning Group")), std::string::npos);
  // The screen names the directory DATA with a backslash although it is spelled data on disk.
  EXPECT_NE(run.output.find(line("Deleting DATA\\group.cdx") + line("Shutting Down!")),
            std::string::npos);
  EXPECT_FALSE(file_exists("address.cdx"));
  EXPECT_TRUE(file_exists("data/ADDRESS.CDX"));
  EXPECT_FALSE(file_exists("data/group.cdx"));
}

TEST(AppRun, TablesInDataAndAnExtraUndeclaredFieldComeBackUnchanged) {
  ScratchDir dir;
  make_directory("DATA");
  std::vector<DbfField> fields = address_layout();
  // The field and its value go in at the same index, 4, in layout and row; otherwise the values
  // behind it would land in the wrong fields.
  fields.insert(fields.begin() + 4, DbfField{"BIRTHDAY", 'D', 8});
  std::vector<DbfRow> rows;
  for (int i = 0; i < 4; ++i) {
    // The numbers are 9, 9, 2, 3, so N1, record 2, is the one row to change.
    DbfRow row = address_row("N" + std::to_string(i), i < 2 ? 9 : i);
    row.values.insert(row.values.begin() + 4, "1999010" + std::to_string(i));
    rows.push_back(row);
  }
  write_dbf("DATA/address.dbf", fields, rows);
  write_dbf("DATA/group.dbf", group_layout(), group_rows({{"G", 1}}));
  write_dbf("DATA/config.dbf", config_layout(), {config_row(1, 1)});
  std::vector<std::uint8_t> expected = read_file("DATA/address.dbf");
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  // A birthday of 8 before number: a header 32 and a record 8 longer.
  const std::string ten = number_text(10, 8);  // 4 rows, highest 9: next is 10
  // The extra field descriptor lengthens the header by 32 bytes, and its eight characters move
  // both the record end and the number field by 8.
  std::copy(ten.begin(), ten.end(),
            expected.begin() + field_at(kAddressHeaderLength + 32, kAddressRecordLength + 8, 2,
                                        kAddressNumberOffset + 8));
  const auto today = today_bytes();
  std::copy(today.begin(), today.end(), expected.begin() + 1);
  EXPECT_EQ(read_file("DATA/address.dbf"), expected);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
}

// The first run turns 1, 1, 1 into 1, 4, 5 and 2, 2 into 2, 3. The fresh numbers must clash
// neither with each other nor with kept ones, so the second run asks nothing and needs no
// terminal.
TEST(AppRun, SecondRunFindsNothingToRepair) {
  ScratchDir dir;
  write_velmor({{"A", 1}, {"B", 1}, {"C", 1}}, {{"G", 2}, {"H", 2}});
  ASSERT_EQ(run_answering({"y\r", "y\r"}).failure, "");
  ProgramResult second = run_tamsk(dir.path());
  EXPECT_NE(second.output.find("\tAddress book okay!"), std::string::npos);
  EXPECT_NE(second.output.find("\tGroup Book Okay!"), std::string::npos);
}

// An independent model of the scan and the repair of one table: rows ordered
// by (number, record number); in each run the first keeps its number and the
// others, in that order, receive fresh numbers from above the count and the
// highest number.
struct Model {
  std::vector<std::string> scan_lines;
  std::vector<std::string> fix_lines;
  std::vector<long long> numbers_after;
  long long counter = 0;
};

Model model_of(const std::vector<Row>& rows) {
  Model m;
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  // Stability keeps rows of equal number in record order, which decides who keeps the number.
  // Numbers 3, 5, 3, 3, 9 give the order 0, 2, 3, 1, 4.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].number < rows[b].number; });
  long long next = static_cast<long long>(rows.size()) + 1;
  // Starts from count + 1 and is raised above the highest number where that is larger; with
  // negative numbers alone the count decides.
  for (const Row& r : rows) next = std::max(next, r.number + 1);
  m.numbers_after.resize(rows.size());
  // Each pass handles one run of equal numbers, the positions from i up to but not including j.
  // Since j ends at least one past i, the loop advances; a row that shares its number with no
  // other yields no lines and keeps it.
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && rows[order[j]].number == rows[order[i]].number) ++j;
    // Lists every pair within the run, so n rows give n(n-1)/2 lines: four rows make six.
    for (std::size_t a = i; a < j; ++a) {
      for (std::size_t b = a + 1; b < j; ++b) {
        m.scan_lines.push_back("Duplicate: " + rows[order[a]].name + ", " + rows[order[b]].name);
      }
    }
    m.numbers_after[order[i]] = rows[order[i]].number;
    for (std::size_t a = i + 1; a < j; ++a) {
      m.fix_lines.push_back("\tFixing User: " + rows[order[a]].name);
      // next runs on across the runs and is never reset, so no fresh number is given out twice.
      m.numbers_after[order[a]] = next++;
    }
    i = j;
  }
  m.counter = next;
  return m;
}

TEST(AppRun, GeneratedTableWithManyDuplicatesMatchesTheModel) {
  ScratchDir dir;
  // The fixed seed and the standard's exact definition of mt19937 give the same table on every
  // platform; the remainder is used directly because the library's distributions may differ
  // between implementations.
  std::mt19937 random(20261222);
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) {
    // Numbers range from -100 to 1099; the cast comes before the subtraction so that it is done on
    // a signed value. With 1200 possible numbers for 3000 rows, at least 1800 rows must be
    // renumbered, the first of them to 3001.
    rows.push_back({"User" + std::to_string(i), static_cast<long long>(random() % 1200) - 100});
  }
  write_velmor(rows, {{"Red", 1}});
  const Model m = model_of(rows);
  PtyResult run = run_answering({"y\r"});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_code, 0);
  std::string expected = kBanner + line("Scanning Address Book for duplicate entries:");
  for (const std::string& l : m.scan_lines) expected += line(l);
  expected += line("") + line(kAddressPrompt) + "y\r";
  for (const std::string& l : m.fix_lines) expected += line(l);
  expected += line("Scanning Group Database for duplicate entries:") + line("\tGroup Book Okay!") +
              line("Shutting Down!");
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(address_numbers(), m.numbers_after);
  EXPECT_EQ(laddr(), m.counter);
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

TEST(AppTemporaryIndex, AStaleIndexFileIsReplacedWithoutAQuestion) {
  ScratchDir dir;
  // Junk in place of one temporary index file; under another spelling of
  // the other, a file that is not the program's: the index is made under
  // its own spelling beside it, and that file stays as it is.
  write_velmor({{"A", 1}, {"B", 1}, {"C", 2}}, {{"G", 1}, {"H", 2}});
  write_file("temp0000.fdx", std::string(9000, 'x'));
  write_file("TEMP0001.FDX", std::string("junk"));
  ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  // The pair is still found, so the index was built anew from the table and the junk did not enter
  // the scan.
  EXPECT_NE(run.output.find("Duplicate: A, B"), std::string::npos);
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_FALSE(file_exists("temp0001.fdx"));
  // Four bytes is the length of "junk": the file in the other spelling was neither overwritten nor
  // erased.
  EXPECT_EQ(read_file("TEMP0001.FDX").size(), 4u);
}

TEST(AppTemporaryIndex, AReadOnlyIndexFileEndsTheRunWithItsReportAndLeavesTheFiles) {
  ScratchDir dir;
  write_velmor({{"A", 1}, {"B", 2}}, {{"G", 1}});
  // Three bytes that are checked again below. The address scan still completes; the run ends when
  // it comes to the group table.
  write_file("temp0001.fdx", std::string("old"));
  ::chmod("temp0001.fdx", 0444);
  const auto group_before = read_file("group.dbf");
  ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 2);
  // The report takes the place of everything from the group heading on, including "Shutting
  // Down!".
  EXPECT_EQ(run.output, kBanner + line("Scanning Address Book for duplicate entries:") +
                            line("\tAddress book okay!") +
                            "\r\nQUELD Run-Time Error # 000281\r\n");
  EXPECT_TRUE(file_exists("temp0000.fdx"));  // erased only by a normal end
  EXPECT_EQ(read_file("temp0001.fdx").size(), 3u);
  EXPECT_EQ(read_file("group.dbf"), group_before);
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

// A run started as a background job of a terminal that asks nothing must not
// touch the terminal: changing its settings would stop the job, and so would
// showing its output there where the terminal stops background writers.
TEST(AppRun, ABackgroundRunThatAsksNothingIsNotStopped) {
  ScratchDir dir;
  write_velmor({{"A", 1}, {"B", 2}}, {{"G", 1}});
  // set -m gives the job its own process group, and stty tostop makes background writes to the
  // terminal stop it. The program's path arrives as $0. The status is saved before kill, which
  // clears away a job that was stopped rather than ended, and -tostop puts the terminal back as it
  // was.
  const std::string script =
      "set -m; stty tostop; \"$0\" > screen.txt & wait $!; s=$?; kill -9 $! 2>/dev/null; stty -tostop; "
      "echo status=$s";
  PtyResult run = run_in_pty({"/bin/sh", {"-c", script, program_under_test()}, dir.path()}, {});
  ASSERT_EQ(run.failure, "");
  // The shell's own line is the whole output; a stopped or killed job would give a status other
  // than 0.
  EXPECT_EQ(run.output, "status=0\n");
  EXPECT_NE(read_file("screen.txt").size(), 0u);
  EXPECT_EQ(run.terminal.find("TAMSK"), std::string::npos) << run.terminal;
  EXPECT_TRUE(run.settings_restored);
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

// Unlike the missing-table case with such a directory, a real address.dbf waits in DATA, so the
// search must go on past the directory. The other two tables are in the current directory, so the
// places may be mixed.
TEST(AppRun, ADirectoryNamedLikeATableIsPassedOverForTheOneInData) {
  ScratchDir dir;
  make_directory("address.dbf");
  make_directory("DATA");
  write_dbf("DATA/address.dbf", address_layout(), address_rows({{"A", 1}}));
  write_dbf("group.dbf", group_layout(), group_rows({{"G", 1}}));
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("\tAddress book okay!"), std::string::npos);
}

}  // namespace
}  // namespace tamsk::testing
