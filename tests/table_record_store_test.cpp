// When a changed record reaches the file in each mode, how groups are read,
// and cached groups that the pool takes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/process_state.h"
#ifndef _WIN32
#include "platform/linux/signal_handlers.h"
#endif
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"
#include "tests/support/recording_index.h"

namespace tamsk::testing {
namespace {

using Log = std::vector<std::string>;


// Record i carries the number i and the name "user" followed by i, so a value read back tells
// which record it came from.
void write_addresses(int n) {
  std::vector<DbfRow> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(address_row("user" + std::to_string(i), i));
  write_dbf("address.dbf", address_layout(), rows);
}

// Reads the file from disk and not through the table, so it shows what has really been written
// while a change still waits in memory. Records count from 1, and the eight characters are
// right-aligned, as in "       3".
std::string number_in_file(std::size_t record) {
  const std::vector<std::uint8_t> file = read_file("address.dbf");
  const std::size_t at = field_at(kAddressHeaderLength, kAddressRecordLength, record, kAddressNumberOffset);
  return std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8));
}

// Leaves the change in memory: write_field does not reach the file by itself. The go_to_record at
// the start may write out a change still pending from another record, which matters where writes
// are counted.
void change_number(std::int64_t record, std::int32_t value) {
  go_to_record(address_table(), record);
  address_number().number = value;
  write_field(address_number());
}

// A table without an index works in group mode, where changes stay in a cached group. Attaching an
// index switches it to single-record mode, where the next positioning writes the changed record.
// The tests tell the two apart by counting file calls.
class RecordStoreModes : public ProcessTest {};

TEST_F(RecordStoreModes, GroupModeReadsOnceAGroupAndWritesAtClose) {
  write_addresses(100);
  open_table(address_table());
  // Counted after the open, so the reads of the header are left out. The loop over 100 records
  // then costs two reads, one for 86 records and one for the remaining 14.
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  std::int32_t sum = 0;
  for (go_top(address_table()); !at_end(address_table()); skip_records(address_table(), 1)) {
    read_fields({&address_number(), &address_user_name()});
    sum += address_number().number;
  }
  EXPECT_EQ(sum, 5050);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 2) << "86 records a group: 1-86, 87-100";
  go_to_record(address_table(), 87);
  read_fields({&address_user_name()});
  EXPECT_EQ(address_user_name().text.substr(0, 6), "user87");
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 2);

  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  change_number(3, 333);
  go_to_record(address_table(), 1);
  // Moves from record 1 to 51, within the group that holds the change; neither positioning writes
  // it.
  skip_records(address_table(), 50);
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes);
  EXPECT_EQ(number_in_file(3), "       3");
  close_table(address_table());
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 2) << "the changed group, the header";
  EXPECT_EQ(number_in_file(3), "     333");
}

TEST_F(RecordStoreModes, SingleRecordModeWritesAtTheNextPositioning) {
  write_addresses(5);
  open_table(address_table());
  Log log;
  RecordingIndex index("I", {1, 2, 3, 4, 5}, log);
  // The index lists the records in file order, so go_top lands on record 1 and a skip from 2 lands
  // on 3. What matters here is that each of them leaves a changed record behind.
  attach_index(address_table(), &index);

  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  change_number(3, 333);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 1) << "record 3, with one read";
  // A second field of the same record joins the pending change: the next positioning writes both
  // with one call.
  address_user_name().text = "renamed";
  write_field(address_user_name());
  EXPECT_EQ(number_in_file(3), "       3");
  go_to_record(address_table(), 1);
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 1);
  EXPECT_EQ(number_in_file(3), "     333");

  change_number(1, 111);
  go_top(address_table());
  EXPECT_EQ(number_in_file(1), "     111");
  change_number(2, 222);
  skip_records(address_table(), 1);
  EXPECT_EQ(number_in_file(2), "     222");
  change_number(4, 444);
  close_table(address_table());
  EXPECT_EQ(number_in_file(4), "     444");
  // Records 3, 1, 2 and 4 were written in turn by go_to_record, go_top, skip_records and
  // close_table; the header makes the fifth write.
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 5) << "four records and the header";
}

TEST_F(RecordStoreModes, SwitchingToSingleRecordWritesAChangedGroupFirst) {
  write_addresses(5);
  open_table(address_table());
  change_number(2, 222);
  Log log;
  RecordingIndex index("I", {1, 2, 3, 4, 5}, log);
  // Counted between the change and the attaching, so the one write is attach_index saving the
  // group. Without it the single-record read below would find the old 2 in the file.
  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  attach_index(address_table(), &index);
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 1);
  EXPECT_EQ(number_in_file(2), "     222");
  go_to_record(address_table(), 2);
  read_fields({&address_number()});
  EXPECT_EQ(address_number().number, 222);
}

TEST_F(RecordStoreModes, WriteBackStopsAtTheRecordCount) {
  DbfOptions options;
  // The header counts 2 records while the file holds 4 and three more bytes. All of them fall
  // within one group, so a write of the whole group would reach beyond the count.
  options.record_count = 2;
  std::vector<DbfRow> rows;
  for (int i = 1; i <= 4; ++i) rows.push_back(address_row("u", i));
  options.extra = {0x1A, 'x', 'y'};
  write_dbf("address.dbf", address_layout(), rows, options);
  std::vector<std::uint8_t> expected = read_file("address.dbf");
  open_table(address_table());
  change_number(1, 9);
  close_table(address_table());
  const std::string nine = number_text(9, 8);
  std::copy(nine.begin(), nine.end(),
            expected.begin() + field_at(kAddressHeaderLength, kAddressRecordLength, 1, kAddressNumberOffset));
  std::vector<std::uint8_t> after = read_file("address.dbf");
  // Bytes 1 to 3 of a dbf header hold the date of the last update, which closing may set to the
  // current day; they are taken out of the comparison.
  after[1] = expected[1];
  after[2] = expected[2];
  after[3] = expected[3];
  EXPECT_EQ(after, expected) << "records 3 and 4 and the bytes after them untouched";
}

// Single-record mode: every read shows the file as the record writes left
// it, and a record is read again only when the buffer holds another one.
class SingleRecord : public ProcessTest {
 protected:
  void open_indexed() {
    open_table(address_table());
    attach_index(address_table(), &index_);
  }
  std::string user_name_of(std::int64_t record) {
    go_to_record(address_table(), record);
    read_fields({&address_user_name()});
    // Text comes padded with blanks, so it is cut at the first one: "user7" followed by blanks
    // gives "user7", and a blank record gives an empty string.
    return address_user_name().text.substr(0, address_user_name().text.find(' '));
  }
  // Goes through go_to_record even for the record already current, so a pending change is written
  // before the value is read.
  std::int32_t number_of(std::int64_t record) {
    go_to_record(address_table(), record);
    read_fields({&address_number()});
    return address_number().number;
  }

  Log log_;
  // Declared after log_ because members are built in that order and the index is given the log.
  // Records beyond 10 can still be reached, since go_to_record goes by record number.
  RecordingIndex index_{"I", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, log_};
};

TEST_F(SingleRecord, ARecordReadAfterItsOwnWriteShowsTheNewBytes) {
  write_addresses(10);
  open_indexed();
  ASSERT_TRUE(address_table().table != nullptr);
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  EXPECT_EQ(number_of(4), 4);
  change_number(4, 444);
  address_user_name().text = "renamed";
  write_field(address_user_name());
  EXPECT_EQ(number_of(5), 5) << "the flush wrote record 4";
  EXPECT_EQ(number_in_file(4), "     444");
  EXPECT_EQ(number_of(4), 444) << "the record held before, as written";
  EXPECT_EQ(user_name_of(4), "renamed");
  change_number(4, 4444);
  EXPECT_EQ(number_of(4), 4444) << "the buffer, before the flush: go_to_record flushes first";
  EXPECT_EQ(number_in_file(4), "    4444");
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 2) << "records 4 and 5, one read each";
  // Four records are held: the current one and the three before it.
  for (int record : {6, 7, 4, 5}) EXPECT_EQ(number_of(record), record == 4 ? 4444 : record);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 4) << "6 and 7 read, 4 and 5 held";
  // After the last round the order of use is 6, 7, 4, 5. Records 5, 8, 9 and 10 then fill the four
  // places, so 4 has to be read again although it was held a moment before.
  for (int record : {8, 9, 10, 4}) EXPECT_EQ(number_of(record), record == 4 ? 4444 : record);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 8) << "8, 9, 10, and 4 again once four others came after it";
}

TEST_F(SingleRecord, AFileShorterThanItsCountReadsBlankBeyondItsEnd) {
  DbfOptions options;
  options.record_count = 10;
  std::vector<DbfRow> rows;
  for (int i = 1; i <= 7; ++i) rows.push_back(address_row("user" + std::to_string(i), i));
  write_dbf("address.dbf", address_layout(), rows, options);
  // Half of record 8 is there.
  std::vector<std::uint8_t> file = read_file("address.dbf");
  // The nines stand in the part of record 8 that exists. They would show in the fields they reach
  // if a partly present record were used, but it has to read as wholly blank.
  file.resize(kAddressHeaderLength + 7 * kAddressRecordLength + kAddressRecordLength / 2, '9');
  write_file("address.dbf", file);

  open_indexed();
  // The order mixes present and absent records on purpose: 8 comes after 7 and 9 after 1, so bytes
  // left in a buffer by the record before would show up as a wrong number.
  for (std::int64_t record : {7, 8, 10, 1, 9}) {
    const std::int32_t expected = record <= 7 ? static_cast<std::int32_t>(record) : 0;
    EXPECT_EQ(number_of(record), expected) << "record " << record;
    if (record > 7) {
      EXPECT_EQ(user_name_of(record), "") << "record " << record;
    }
  }
  // A record written beyond the old end is read back as written.
  change_number(9, 99);
  EXPECT_EQ(number_of(1), 1);
  EXPECT_EQ(number_of(9), 99);
  EXPECT_EQ(number_of(8), 0);
}

TEST_F(SingleRecord, AFileCutShorterByAnotherProgramReadsLikeTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no other program can cut a table that tamsk holds on Windows";
#endif
  write_addresses(60);
  open_indexed();
  ASSERT_TRUE(address_table().table != nullptr);
  EXPECT_EQ(number_of(60), 60);
  // Another program cuts the file to 3 records and a half.
  std::filesystem::resize_file("address.dbf", kAddressHeaderLength + 3 * kAddressRecordLength + 90);
  EXPECT_EQ(number_of(50), 0) << "read as the blank record the file now gives";
  EXPECT_EQ(number_of(4), 0);
  EXPECT_EQ(number_of(3), 3);
  EXPECT_EQ(number_of(59), 0);
}

// A record written in pieces is one act. Its number "       3" becoming
// "      10" below the bound 11 takes two pieces (written whole, a cut after
// its seventh byte would read 13). Another program cuts the table between
// them: the second piece is written all the same, the table's watch asked
// once before the first; the next write is refused (32). On Linux the
// ending signals are held back across both pieces, and not after.
TEST_F(SingleRecord, ARecordInPiecesIsOneActForTheWatchAndTheEndingSignals) {
#ifdef _WIN32
  GTEST_SKIP() << "no other program can cut a table that tamsk holds on Windows, and no signal comes";
#else
  write_addresses(10);
  open_indexed();
  ASSERT_TRUE(address_table().table != nullptr);
  set_torn_write_bound(address_number(), 11);
  change_number(3, 10);
  std::vector<bool> held_at_writes;
  const std::uint64_t looks = files_.calls(FileCall::kCheck);
  // Set before go_to_record, because change_number has so far changed only memory and the
  // positioning does the writing. The hook runs ahead of the call, so the file is cut after the
  // table's look and before the first piece lands. The cut takes away record 10 and leaves record
  // 3 whole.
  files_.before_each_call([&](FileCall kind) {
    if (kind != FileCall::kWrite) return;
    held_at_writes.push_back(ending_held_now());
    if (held_at_writes.size() == 1) {
      std::filesystem::resize_file("address.dbf", kAddressHeaderLength + 9 * kAddressRecordLength);
    }
  });
  go_to_record(address_table(), 1);
  // Removed at once, so that the refused write further down neither adds to the list nor cuts the
  // file again.
  files_.before_each_call({});
  EXPECT_EQ(held_at_writes, (std::vector<bool>{true, true}));
  EXPECT_EQ(files_.calls(FileCall::kCheck), looks + 1) << "one look, before the first piece";
  EXPECT_EQ(number_in_file(3), "      10");
  EXPECT_FALSE(ending_held_now()) << "held back no longer";
  EXPECT_EQ(error_number_of([] { change_number(4, 40); go_to_record(address_table(), 1); }),
            dos::kSharingViolation);
#endif
}

// A pool with room for the table and two cache blocks.
class RecordStoreShortOfMemory : public ProcessTest {
 public:
  RecordStoreShortOfMemory() : ProcessTest(3 * MemoryPool::kCacheBlockSize) {}
};

// Four groups of 86 records compete for two blocks, so visiting records 87, 173 and 259 must push
// out group 1 with its change. The loop ends at the first write, or after the last group if none
// comes. Going back to record 2 then finds 222 in the file, and since the group was read afresh
// and not changed, closing has no group left to write.
TEST_F(RecordStoreShortOfMemory, AChangedGroupIsWrittenBackBeforeItsBlockGoes) {
  write_addresses(86 * 4);
  open_table(address_table());
  change_number(2, 222);
  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  std::int64_t record = 87;
  while (files_.calls(FileCall::kWrite) == writes && record <= 86 * 4) {
    go_to_record(address_table(), record);
    read_fields({&address_number()});
    record += 86;
  }
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 1) << "group 1 taken back";
  EXPECT_EQ(number_in_file(2), "     222");
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  go_to_record(address_table(), 2);
  read_fields({&address_number()});
  EXPECT_EQ(address_number().number, 222);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 1) << "read again";
  close_table(address_table());
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 2) << "only the header: nothing changed since";
}

}  // namespace
}  // namespace tamsk::testing
