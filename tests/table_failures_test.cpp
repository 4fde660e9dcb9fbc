// Every failure of the table layer run as the program runs: the report with
// its number, exit code 2, and the tables still open closed by the exit
// sequence with their changes written back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/close_list.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"
#include "tests/support/recording_index.h"

namespace tamsk::testing {
namespace {

// Fixture that keeps config.dbf open with an unwritten change while something else fails. Whether
// that change reaches the file shows that the exit sequence closed the table properly.
class TableFailures : public ProcessTest {
 protected:
  void SetUp() override {
    write_dbf("config.dbf", config_layout(), {config_row(5, 6)});
    write_dbf("address.dbf", address_layout(), {address_row("Ann", 1), address_row("Bob", 2)});
    files_.set_today({2024, 3, 9});
  }
  // Opens config.dbf and changes laddr in its cached group, which only the
  // close writes to the file.
  static void change_config() {
    // The table is deliberately left open, and the new number is only in memory when this returns.
    open_table(config_table());
    config_laddr().number = 4321;
    write_field(config_laddr());
  }
  std::string laddr_in_file() {
    return field_text(read_file("config.dbf"), 1, kConfigLaddrOffset, 8);
  }

  // Has to stay ahead of index_, whose initializer uses it; members are constructed in the order
  // they are declared.
  std::vector<std::string> log_;
  RecordingIndex index_{"I", {1, 2}, log_};
  // Checks the result of the exit: the changed number and the date, 2024 as 124, are in the file,
  // nothing is left on the close list, and neither table is still open.
  void expect_config_written_back() {
    EXPECT_EQ(laddr_in_file(), "    4321");
    const std::vector<std::uint8_t> file = read_file("config.dbf");
    EXPECT_EQ(file[1], 124);
    EXPECT_EQ(file[2], 3);
    EXPECT_EQ(file[3], 9);
    EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
    EXPECT_EQ(config_table().table, nullptr);
    EXPECT_EQ(address_table().table, nullptr);
  }
};

// One way to fail and the number its report must carry. The body gets the file double so that it
// can set a fault just before the call meant to hit it.
struct FailureCase {
  const char* title;
  std::function<void(FaultyFiles&)> body;  // runs after change_config
  int number;
};

TEST_F(TableFailures, EachEndsWithItsReportAndTheExitClosesTheTables) {
  const FailureCase cases[] = {
      {"missing file", [](FaultyFiles&) {
         // Only the name is changed, so the lookup fails while address.dbf itself stays as it was.
         set_table_file(address_table(), "nothere");
         open_table(address_table());
       }, dos::kFileNotFound},
      {"short file", [](FaultyFiles&) {
         // Ten bytes are fewer than the 32 of the fixed part of the header.
         write_file("address.dbf", std::string(10, ' '));
         open_table(address_table());
       }, err::kTableTooShort},
      {"bad version", [](FaultyFiles&) {
         patch_file("address.dbf", 0, {0x30});
         open_table(address_table());
       }, err::kBadTableHeader},
      {"closed table", [](FaultyFiles&) { skip_records(address_table(), 1); }, err::kTableNotOpen},
      {"close list full", [](FaultyFiles&) {
         // config.dbf already holds an entry, so the loop fills what remains. The entries do
         // nothing when the exit runs them, and opening one more table then finds no room.
         while (process_state().close_list.entries_in_use() < CloseList::kEntries) {
           add_to_close_list([](void*) {}, nullptr);
         }
         open_table(address_table());
       }, err::kCloseListFull},
      {"no memory for the table", [](FaultyFiles&) {
         // Requests are numbered from the start of the pool's life, so one more than the count so
         // far is the next one.
         memory_pool().fail_request(memory_pool().requests() + 1);
         open_table(address_table());
       }, err::kNoMemory},
      {"no memory for a group", [](FaultyFiles&) {
         // The open comes before the fault is set, so that its own request succeeds and the first
         // read, which needs memory for a group, meets the failure.
         open_table(address_table());
         memory_pool().fail_request(memory_pool().requests() + 1);
         read_fields({&address_number()});
       }, err::kNoMemory},
      {"record length", [](FaultyFiles&) {
         // Bytes 10 and 11 of the header hold the record length, low byte first.
         patch_file("address.dbf", 10, {0, 0});
         open_table(address_table());
       }, err::kBadRecordLength},
      {"record number", [](FaultyFiles&) {
         open_table(address_table());
         // With two records, 3 is still valid as the end position; 4 is the first number refused.
         go_to_record(address_table(), 4);
       }, err::kBadRecordNumber},
      {"opened twice", [](FaultyFiles&) { open_table(config_table()); }, err::kAlreadyOpen},
      {"field width", [](FaultyFiles&) {
         // Past the 32 bytes of fixed header and four descriptors of 32, byte 16 of the fifth
         // descriptor is its width, made 9 where the number field has 8.
         patch_file("address.dbf", 32 + 4 * 32 + 16, {9});
         open_table(address_table());
       }, err::kFieldWidthMismatch},
      {"field missing", [](FaultyFiles&) {
         // The first byte of the same descriptor begins the field's name, so the declared name is
         // no longer found.
         patch_file("address.dbf", 32 + 4 * 32, {'X'});
         open_table(address_table());
       }, err::kFieldMissing},
      {"number too wide", [](FaultyFiles&) {
         open_table(address_table());
         // Nine digits for a field of 8 characters.
         address_number().number = 123456789;
         write_field(address_number());
       }, err::kFieldOverflow},
      {"open fails otherwise", [](FaultyFiles& files) {
         // config.dbf was opened before this, so the next open is that of address.dbf. Other than
         // a missing file, which keeps its own number, this failure is reported as
         // kTableOpenFailed.
         files.fail_call(FileCall::kOpen, 1, dos::kGeneralFailure);
         open_table(address_table());
       }, err::kTableOpenFailed},
      {"header read", [](FaultyFiles& files) {
         files.fail_call(FileCall::kRead, 1, dos::kReadFault);
         open_table(address_table());
       }, dos::kReadFault},
      {"group read", [](FaultyFiles& files) {
         open_table(address_table());
         // Set after the open, so the fault meets the read of the records and not that of the
         // header.
         files.fail_call(FileCall::kRead, 1, dos::kReadFault);
         read_fields({&address_number()});
       }, dos::kReadFault},
      {"memo file", [](FaultyFiles&) {
         // This version byte announces a memo file beside the table, and none was written; the
         // report is the one for a missing file.
         patch_file("address.dbf", 0, {0x83});
         open_table(address_table());
       }, dos::kFileNotFound},
      {"short group write", [](FaultyFiles& files) {
         open_table(address_table());
         address_number().number = 8;
         write_field(address_number());
         // The first write of the close is the changed group; it stops after 10 bytes.
         files.short_write(1, 10);
         close_table(address_table());
       }, err::kShortWrite},
      {"record write in single-record mode", [this](FaultyFiles& files) {
         open_table(address_table());
         // With an index attached the table works in single-record mode: the changed record is
         // written when the table moves off it, so go_to_record is the call that fails.
         attach_index(address_table(), &index_);
         address_number().number = 8;
         write_field(address_number());
         files.fail_call(FileCall::kWrite, 1, dos::kWriteFault);
         go_to_record(address_table(), 2);
       }, dos::kWriteFault},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The cases share one fixture, so each starts from a fresh process and rewritten files.
    // Without the second SetUp, patched headers would carry over, and the 4321 left in config.dbf
    // by one case would pass for the work of the next.
    reset_process(1 << 20);
    SetUp();
    files_.clear_faults();
    console_.text.clear();
    const int code = run_program([&] {
      change_config();
      c.body(files_);
    });
    EXPECT_EQ(code, kReportExitCode);
    // The whole output is compared, so a second report or any other text fails the case as well.
    EXPECT_EQ(console_.text, run_time_error_report(c.number));
    expect_config_written_back();
  }
}

TEST_F(TableFailures, AShortWriteLeavesTheChangeToTheExitsRetry) {
  // The failed write-back leaves the group cached; the exit's close writes it.
  const int code = run_program([&] {
    change_config();
    // The write of config.dbf's changed group is cut short, so this close fails and the table is
    // still open when the exit begins.
    files_.short_write(1, 100);
    close_table(config_table());
  });
  EXPECT_EQ(code, kReportExitCode);
  EXPECT_EQ(console_.text, run_time_error_report(err::kShortWrite));
  expect_config_written_back();
}

TEST_F(TableFailures, FailuresDuringTheExitGoOnClosingWithoutASecondReport) {
  const int code = run_program([&] {
    change_config();
    open_table(address_table());
    attach_index(address_table(), &index_);
    address_number().number = 77;
    write_field(address_number());
    // The exit closes config.dbf first (its group, its header), then writes
    // the pending record of address.dbf: that third write fails.
    files_.fail_call(FileCall::kWrite, 3, dos::kWriteFault);
    // group.dbf is not open, so this call ends the program with a report while both other tables
    // hold unwritten changes.
    skip_records(group_table(), 1);
  });
  EXPECT_EQ(code, kReportExitCode);
  EXPECT_EQ(console_.text, run_time_error_report(err::kTableNotOpen));
  // Makes sure the third write was reached; without it the test could pass with no failure during
  // the exit at all.
  EXPECT_TRUE(files_.fault_delivered());
  expect_config_written_back();
  // The record write failed under the report; address.dbf was still closed
  // and its index too.
  EXPECT_TRUE(index_.closed);
  std::vector<std::uint8_t> address = read_file("address.dbf");
  // The number is still 1 and not 77, as its record could not be written.
  EXPECT_EQ(field_text(address, 1, kAddressNumberOffset, 8), "       1");
  // Opening a table twice is an error, so this succeeds only if the exit really let go of
  // address.dbf.
  open_table(address_table());
}

}  // namespace
}  // namespace tamsk::testing
