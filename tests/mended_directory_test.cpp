// The check of what a run left of a Velmor directory, on which the crash,
// fault and interruption sweeps stand: each way a directory can break the
// repair's promise is found, and what a stopped run may leave passes.
#include "tests/support/mended_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

// Runs the repair once on a written directory, keeps the files from before and after in memory,
// then alters copies of either and checks what directory_problems says of them. The files are held
// by name as bytes, so a case breaks, adds or shortens a file without touching the disk. Each case
// also carries a RunLeft, which tells the check what the run may have left. The same change can
// therefore pass or fail by its RunLeft alone, as a leftover temp0000.fdx does.
const VelmorPaths kPaths = {"address.dbf", "group.dbf", "config.dbf"};

// Puts `number` in the 8-character field at `offset` of record `record`.
void set_number(DirectoryFiles& files, const std::string& table, std::uint32_t record, int offset, long long number) {
  // at() throws for a table the directory lacks, where [] would quietly add an empty one. The
  // reference makes the change land in the caller's files.
  std::vector<std::uint8_t>& bytes = files.at(table);
  const std::string text = number_text(number, 8);
  // Overwrites in place, so the table keeps its size. Records count from one: record 3 is the
  // third row, which holds 13 after the repair.
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(geometry_of(bytes).record_at(record) + offset));
}
void set_address(DirectoryFiles& files, std::uint32_t record, long long number) {
  set_number(files, kPaths.address, record, kExtraAddressNumberOffset, number);
}

class MendedDirectory : public VelmorRun {};

TEST_F(MendedDirectory, FindsEachBreachOfTheRepairsPromiseAndPassesWhatAStoppedRunMayLeave) {
  write_velmor();
  const DirectoryFiles original = read_directory();
  // Every case below builds on this run's result, so a failed run ends the test here.
  ASSERT_EQ(run_once(), 0) << console_.text;
  const DirectoryFiles repaired = read_directory();
  // The repair renumbers address rows 3, 4, 6 and 8 to 13 to 16; laddr 17.
  ASSERT_EQ(field_numbers(repaired.at(kPaths.address), kExtraAddressNumberOffset, 8),
            (std::vector<std::int32_t>{3, 5, 13, 14, 9, 15, -1, 16, 12}));

  const RunLeft mended;
  const RunLeft stopped{.finished = false, .no_file_left = false};
  const RunLeft files_left{.no_file_left = false};
  const RunLeft group_index_kept{.compound_indexes_kept = {"group.cdx"}};
  // With `repaired` set, a row must hold either its original number or the one the whole repair
  // gives it. Uniqueness and a high enough counter no longer suffice.
  const RunLeft stopped_against_whole{.finished = false, .no_file_left = false, .repaired = &repaired};
  // Allows one row to hold some other number, provided it stays below the counter.
  const RunLeft torn{.finished = false, .no_file_left = false, .repaired = &repaired, .torn_rows = 1};
  struct Case {
    const char* title;
    // A reference, so `original` and `repaired` must outlive the table of cases.
    const DirectoryFiles& start;
    std::function<void(DirectoryFiles&)> change;
    RunLeft left;
    std::string found;  // a part of what is wrong; "" for nothing
  };
  const std::vector<Case> cases = {
      {"the repaired directory", repaired, [](DirectoryFiles&) {}, mended, ""},
      {"the directory untouched, after a stopped run", original, [](DirectoryFiles&) {}, stopped, ""},
      {"the directory untouched, as a finished run's", original, [](DirectoryFiles&) {}, mended,
       "address.dbf: rows share a number"},
      {"a byte of a row's user id changed", repaired, [](DirectoryFiles& d) { d.at(kPaths.address)[300] ^= 1; }, mended,
       "address.dbf: byte 300 changed outside the number fields"},
      {"a deleted flag changed", repaired,
       [](DirectoryFiles& d) { d.at(kPaths.address)[geometry_of(d.at(kPaths.address)).record_at(4)] = ' '; }, mended,
       "changed outside the number fields"},
      {"a table cut short", repaired, [](DirectoryFiles& d) { d.at(kPaths.group).pop_back(); }, mended,
       "group.dbf: size"},
      {"two rows sharing a number", repaired, [](DirectoryFiles& d) { set_address(d, 3, 5); }, mended,
       "address.dbf: rows share a number"},
      {"a counter not above its rows", repaired,
       [](DirectoryFiles& d) { set_number(d, kPaths.config, 1, kConfigLaddrOffset, 16); }, mended,
       "address.dbf: counter 16 not above 16"},
      {"a stopped run's changed row above its counter", original, [](DirectoryFiles& d) { set_address(d, 3, 13); },
       stopped, "address.dbf: counter 1 not above 13"},
      {"a compound index file beside changed rows", repaired,
       [&](DirectoryFiles& d) { d["address.cdx"] = original.at("address.cdx"); }, mended,
       "address.cdx left beside changed rows"},
      {"a compound index file the run could not find", repaired,
       [&](DirectoryFiles& d) { d["DATA/group.cdx"] = original.at("DATA/group.cdx"); },
       group_index_kept, ""},
      {"a file of the run left behind", repaired, [](DirectoryFiles& d) { d["temp0000.fdx"] = {}; }, mended,
       "left behind: temp0000.fdx"},
      {"a file of a stopped run left behind", repaired, [](DirectoryFiles& d) { d["temp0000.fdx"] = {}; },
       files_left, ""},
      {"a row holding neither its number nor the whole repair's", repaired,
       [](DirectoryFiles& d) { set_address(d, 3, 11); }, stopped_against_whole, "address.dbf row 3 holds \"      11\""},
      {"one torn row below the counter", repaired, [](DirectoryFiles& d) { set_address(d, 3, 11); }, torn, ""},
      {"two torn rows", repaired,
       [](DirectoryFiles& d) {
         // 11 and 10 are below the counter 17 and held by no other row, so only the allowance of
         // one torn row is broken. Row 3 uses it up and row 4 is reported.
         set_address(d, 3, 11);
         set_address(d, 4, 10);
       },
       torn, "address.dbf row 4 holds"},
      {"a torn row above the counter", repaired, [](DirectoryFiles& d) { set_address(d, 3, 99); }, torn,
       "address.dbf row 3 holds"},
      {"a counter neither as it was nor as the whole repair leaves it", repaired,
       [](DirectoryFiles& d) { set_number(d, kPaths.config, 1, kConfigLaddrOffset, 40); }, stopped_against_whole,
       "config.dbf: counter \"      40\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh copy for each case keeps one change from reaching the next, and keeps `repaired`
    // intact for the RunLefts that point to it.
    DirectoryFiles now = c.start;
    c.change(now);
    const std::string problems = directory_problems(original, now, kPaths, c.left);
    // An empty text is found in any string, so the search below would pass whatever was reported.
    // A case that expects nothing needs the exact comparison.
    if (c.found.empty()) {
      EXPECT_EQ(problems, "");
    } else {
      EXPECT_NE(problems.find(c.found), std::string::npos) << problems;
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
