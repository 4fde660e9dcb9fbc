// Damaged and unusable tables, run through the whole program: each ends with
// its numbered report or its quiet behaviour, never with a crash or a hang,
// and no byte of a table changes outside what the run was allowed to write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "table/coding.h"
#include "tests/support/file_holder.h"
#include "tests/support/header_damages.h"
#include "tests/support/index_files.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

const std::string kMissingAddress = "\r\n*** Error: Tamsk cannot find the database address.dbf.";

class BadInput : public VelmorRun {
 protected:
  void SetUp() override { write_velmor(); }

  // The run ends with the report of `number` as its last output and exit 2.
  void expect_report(int number) {
    EXPECT_EQ(run_once(), kReportExitCode) << console_.text;
    const std::string report = run_time_error_report(number);
    ASSERT_GE(console_.text.size(), report.size());
    EXPECT_EQ(console_.text.substr(console_.text.size() - report.size()), report) << console_.text;
  }
};

// Every header damage that ends the open, run through the whole program.
TEST_F(BadInput, EveryHeaderFieldOutOfRangeEndsWithItsReportAndChangesNothing) {
  for (const HeaderDamage& damage : address_header_damages()) {
    if (damage.number == kOpens) continue;
    SCOPED_TRACE(damage.title);
    write_velmor();
    ASSERT_TRUE(damage_table_file("address.dbf", damage));
    const std::vector<std::uint8_t> address = read_file("address.dbf");
    const std::vector<std::uint8_t> group = read_file("group.dbf");
    const std::vector<std::uint8_t> config = read_file("config.dbf");
    expect_report(damage.number);
    EXPECT_EQ(read_file("address.dbf"), address);
    EXPECT_EQ(read_file("group.dbf"), group);
    EXPECT_EQ(read_file("config.dbf"), config);
  }
}

std::vector<std::int32_t> address_numbers() {
  return table_numbers("address.dbf", kExtraAddressNumberOffset);
}

// What the run must have left of the address table when it got past the
// address repair: every duplicate renumbered, everything else as it was.
const std::vector<std::int32_t> kRepairedAddressNumbers = {3, 5, 13, 14, 9, 15, -1, 16, 12};

// Each table in use by another process, in every way another program may
// hold it (with a lock of either kind, under flock, or open or mapped with
// no lock at all, as a DOS emulator does), or read-only: 261 before anything
// is asked, and no byte of any table changed.
TEST_F(BadInput, TableInUseOrReadOnlyEndsWith261BeforeAnythingIsAsked) {
  std::vector<std::optional<HoldKind>> ways = {std::nullopt};  // read-only
  for (const HoldCase& hold : every_hold_kind()) ways.push_back(hold.kind);
  for (const char* table : {"address.dbf", "config.dbf", "group.dbf"}) {
    for (const std::optional<HoldKind>& way : ways) {
      std::string title = std::string(table) + " read-only";
      for (const HoldCase& hold : every_hold_kind()) {
        if (way == hold.kind) title = std::string(table) + " held by another process " + hold.title;
      }
      SCOPED_TRACE(title);
      write_velmor();
      const std::vector<std::uint8_t> address = read_file("address.dbf");
      const std::vector<std::uint8_t> config = read_file("config.dbf");
      const std::vector<std::uint8_t> group = read_file("group.dbf");
      {
        std::unique_ptr<FileHolder> holder;
        if (!way) {
          ASSERT_EQ(::chmod(table, 0444), 0);
        } else {
          holder = std::make_unique<FileHolder>(table, *way);
          ASSERT_TRUE(holder->holding());
        }
        expect_report(err::kTableNotOpen);
      }
      ::chmod(table, 0644);
      EXPECT_EQ(console_.text.find("Fix it?"), std::string::npos);
      EXPECT_EQ(read_file("address.dbf"), address);
      EXPECT_EQ(read_file("config.dbf"), config);
      EXPECT_EQ(read_file("group.dbf"), group);
      EXPECT_TRUE(file_exists("address.cdx"));
    }
  }
}

// The memo file of a table with one (version 0x83) held by another process
// without a lock: its open fails as in use, which ends the run with 32 (a
// memo file that cannot be opened is reported with its code).
TEST_F(BadInput, AMemoFileHeldByAnotherProcessEndsWith32) {
  patch_file("address.dbf", 0, {0x83});
  write_file("address.dbt", std::string(512, '\0'));
  const std::vector<std::uint8_t> address = read_file("address.dbf");
  const std::vector<std::uint8_t> memo = read_file("address.dbt");
  {
    FileHolder holder("address.dbt", HoldKind::kOpenWithoutLock);
    ASSERT_TRUE(holder.holding());
    expect_report(dos::kSharingViolation);
  }
  EXPECT_EQ(read_file("address.dbf"), address);
  EXPECT_EQ(read_file("address.dbt"), memo);
  EXPECT_EQ(run_once(), 0) << "repaired once it is let go";
}

// A link of either kind or a special file at a temporary index's name: the
// build refuses to create the index there, open_index refuses to read it
// (281), nothing behind a link is written, and the run's tables change only
// as far as the run got before (the address repair, for temp0001.fdx).
TEST_F(BadInput, ALinkOrSpecialFileAtATemporaryIndexNameIsRefusedWith281) {
  struct Thing {
    const char* title;
    std::function<void(const char*)> make;
  };
  const std::vector<Thing> things = {
      {"a symbolic link to config.dbf", [](const char* n) { ASSERT_EQ(::symlink("config.dbf", n), 0); }},
      {"a symbolic link to a stale index", [](const char* n) { ASSERT_EQ(::symlink("stale.fdx", n), 0); }},
      {"a hard link to config.dbf", [](const char* n) { ASSERT_EQ(::link("config.dbf", n), 0); }},
      {"a hard link to a stale index elsewhere",
       [](const char* n) { ASSERT_EQ(::link("elsewhere/stale.fdx", n), 0); }},
      {"a FIFO", [](const char* n) { ASSERT_EQ(::mkfifo(n, 0666), 0); }},
      {"a directory", [](const char* n) { make_directory(n); }},
  };
  for (const char* name : {"temp0000.fdx", "temp0001.fdx"}) {
    for (const Thing& thing : things) {
      SCOPED_TRACE(std::string(thing.title) + " at " + name);
      for (const char* stale : {"temp0000.fdx", "temp0001.fdx", "elsewhere"}) std::filesystem::remove_all(stale);
      write_velmor();
      write_file("stale.fdx", worked_example_bytes());
      make_directory("elsewhere");
      write_file("elsewhere/stale.fdx", worked_example_bytes());
      thing.make(name);
      const std::vector<std::uint8_t> address = read_file("address.dbf");
      const std::vector<std::uint8_t> config = read_file("config.dbf");
      const std::vector<std::uint8_t> group = read_file("group.dbf");
      struct stat before;
      ASSERT_EQ(::lstat(name, &before), 0);
      expect_report(err::kIndexOpenFailed);
      struct stat after;
      ASSERT_EQ(::lstat(name, &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "left in its place";
      EXPECT_EQ(read_file("stale.fdx"), worked_example_bytes());
      EXPECT_EQ(read_file("elsewhere/stale.fdx"), worked_example_bytes());
      EXPECT_EQ(read_file("group.dbf"), group);
      if (std::string(name) == "temp0000.fdx") {
        EXPECT_EQ(read_file("address.dbf"), address);
        EXPECT_EQ(read_file("config.dbf"), config);
        EXPECT_EQ(console_.text.find("Duplicate"), std::string::npos);
      } else {
        EXPECT_EQ(address_numbers(), kRepairedAddressNumbers) << console_.text;
        EXPECT_EQ(stored_counter("config.dbf", kConfigLaddrOffset), 17);
      }
    }
  }
}

TEST_F(BadInput, DirectoryFifoOrDanglingLinkInPlaceOfATableIsAMissingTable) {
  for (const char* table : {"address.dbf", "config.dbf", "group.dbf"}) {
    for (const char* kind : {"directory", "fifo", "dangling link"}) {
      SCOPED_TRACE(std::string(table) + " as a " + kind);
      write_velmor();
      ::unlink(table);
      if (std::string(kind) == "directory") {
        make_directory(table);
      } else if (std::string(kind) == "fifo") {
        ASSERT_EQ(::mkfifo(table, 0644), 0);
      } else {
        ASSERT_EQ(::symlink("nowhere/at/all.dbf", table), 0);
      }
      EXPECT_EQ(run_once(), 1);
      EXPECT_NE(console_.text.find(std::string("cannot find the database ") + table + "."),
                std::string::npos)
          << console_.text;
      if (std::string(kind) == "directory") {
        ::rmdir(table);
      } else {
        ::unlink(table);
      }
    }
  }
}

TEST(BadInputProgram, FifoInPlaceOfTheAddressTableDoesNotHangTheBuiltProgram) {
  ScratchDir dir;
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 1)});
  ASSERT_EQ(::mkfifo("address.dbf", 0644), 0);
  const ProgramResult run = run_tamsk(dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output.find(kMissingAddress), std::string(
      "\r\nTAMSK 1.0 - Velmor 1.x Address Book Fixer Utility\r\n" + std::string(54, '-')).size());
}

TEST_F(BadInput, RecordCountBeyondTheFileReadsBlankRowsAndWritesOnlyInsideTheRecords) {
  DbfOptions options;
  options.record_count = 14;  // nine rows in the file, five promised beyond it
  write_dbf("address.dbf", address_layout(),
            {address_row("Ann", 1), address_row("Bob", 2), address_row("Cy", 0)}, options);
  const std::vector<std::uint8_t> before = read_file("address.dbf");
  EXPECT_EQ(run_once(), 0) << console_.text;
  // The blank rows read as number 0 beside Cy's 0: Cy is kept, the eleven
  // promised rows are renumbered from 15 upward.
  const std::vector<std::uint8_t> after = read_file("address.dbf");
  const TableGeometry g = geometry_of(before);
  EXPECT_EQ(after.size(), g.record_at(15));
  std::vector<std::int32_t> expected = {1, 2, 0};
  for (int n = 15; n < 26; ++n) expected.push_back(n);
  EXPECT_EQ(field_numbers(after, kAddressNumberOffset, 8), expected);
  // Apart from the date of the last update, the bytes the file held stay.
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
  EXPECT_EQ(stored_counter("config.dbf", kConfigLaddrOffset), 26);
  EXPECT_EQ(run_once(), 0);
  EXPECT_NE(console_.text.find("Address book okay!"), std::string::npos);
}

TEST_F(BadInput, NumbersFullOfJunkReadByTheirRulesAndOnlyTheirDuplicatesAreRenumbered) {
  const std::vector<std::string> junk = {"12abc   ", "********", "  0x1f  ", "\t7      ",
                                         "-       ", "+31     ", "0x1F    ", "1.9e4   ",
                                         "12.99   ", "\xff\xfe\x01\x00zz  "};
  // Read as 12, 0, 31, 0, 0, 31, 1, 1, 12, 0: in key order the rows of 0
  // (2, 4, 5, 10), of 1 (7, 8), of 12 (1, 9) and of 31 (3, 6).
  std::vector<DbfRow> rows;
  for (std::size_t i = 0; i < junk.size(); ++i) {
    rows.push_back(DbfRow{false, {"k", "id", "Row" + std::to_string(i), "", junk[i]}});
  }
  write_dbf("address.dbf", address_layout(), rows);
  const std::vector<std::uint8_t> before = read_file("address.dbf");
  EXPECT_EQ(run_once(), 0) << console_.text;
  const std::vector<std::uint8_t> after = read_file("address.dbf");
  const std::vector<std::int32_t> numbers = field_numbers(after, kAddressNumberOffset, 8);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{12, 0, 31, 32, 33, 37, 1, 35, 36, 34}));
  for (std::uint32_t r = 1; r <= junk.size(); ++r) {
    const std::string text = field_text(after, r, kAddressNumberOffset, 8);
    const bool kept = r == 1 || r == 2 || r == 3 || r == 7;
    if (kept) {
      EXPECT_EQ(text, junk[r - 1]) << r;
    }
  }
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::uint64_t in_record = (i - kAddressHeaderLength) % kAddressRecordLength;
    const bool number_field = i >= kAddressHeaderLength && in_record >= kAddressNumberOffset;
    const bool date = i >= 1 && i <= 3;
    if (!number_field && !date) {
      ASSERT_EQ(after[i], before[i]) << i;
    }
  }
}

TEST_F(BadInput, FullDiskWhileWritingBackEndsWith294AndLeavesWholeRecords) {
  struct Case {
    const char* title;
    std::function<bool(const RecordedCall&)> is_the_write;
  };
  const std::vector<Case> cases = {
      {"a renumbered address record",
       [](const RecordedCall& c) { return c.path == "address.dbf" && c.offset != 0; }},
      {"the config group at close",
       [](const RecordedCall& c) { return c.path == "config.dbf" && c.offset != 0; }},
      {"a page of the temporary index",
       [](const RecordedCall& c) { return c.path == "temp0000.fdx"; }},
  };
  for (const Case& c : cases) {
    for (std::size_t part : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.title) + (part == 0 ? ", nothing written" : ", half written"));
      write_velmor();
      ASSERT_EQ(run_once(), 0);
      std::uint64_t write_number = 0;
      std::size_t bytes = 0;
      for (const RecordedCall& call : recorder_.calls()) {
        if (call.kind != FileCall::kWrite) continue;
        ++write_number;
        if (c.is_the_write(call)) {
          bytes = call.bytes;
          break;
        }
      }
      ASSERT_NE(bytes, 0u);
      write_velmor();
      const std::vector<std::uint8_t> address = read_file("address.dbf");
      files_.short_write(write_number, part == 0 ? 0 : bytes / 2);
      expect_report(err::kShortWrite);
      files_.clear_faults();
      const std::vector<std::uint8_t> after = read_file("address.dbf");
      ASSERT_EQ(after.size(), address.size());
      // Whole numbers only: each renumbered row holds its old or its new number.
      const std::vector<std::int32_t> numbers = field_numbers(after, kExtraAddressNumberOffset, 8);
      const std::vector<std::int32_t> old_numbers = field_numbers(address, kExtraAddressNumberOffset, 8);
      for (std::size_t r = 0; r < numbers.size(); ++r) {
        EXPECT_TRUE(numbers[r] == old_numbers[r] || numbers[r] == kRepairedAddressNumbers[r]) << r;
      }
      EXPECT_EQ(run_once(), 0) << console_.text;
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
