// Walking and positioning an open table at its edges, reading and writing
// fields, and the header that close_table writes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {


// Fixture for tests on group.dbf and address.dbf. The fields are reached through global
// definitions such as group_number(), so a value read or set by one helper stays there for the
// next call that uses the field.
class TableAccess : public ProcessTest {
 protected:
  // group.dbf with rows named r1, r2, ... numbered 10, 20, ...
  void write_groups(int n, const DbfOptions& options = {}) {
    // Row i holds 10 * i, so a number read back tells which record the table stands on: 40 means
    // record 4. With n = 0 the file has a header and no records.
    std::vector<DbfRow> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(group_row("r" + std::to_string(i), 10 * i));
    write_dbf("group.dbf", group_layout(), rows, options);
  }
  // Reads the current record into group_number(), replacing whatever value a test had put there.
  std::int32_t number_here() {
    read_fields({&group_number()});
    return group_number().number;
  }
  // Cuts record n, counted from 1, out of the file's bytes. The 29 bytes are the deletion flag, 20
  // of name and 8 of number, so the name starts at 1 and the number at 21.
  std::string record_of(const std::vector<std::uint8_t>& file, std::size_t n) {
    const std::size_t at = kGroupHeaderLength + (n - 1) * kGroupRecordLength;
    return std::string(file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(at + kGroupRecordLength));
  }
};

TEST_F(TableAccess, WalksInRecordOrderAndStopsAtTheEdges) {
  write_groups(5);
  open_table(group_table());
  TableDef& t = group_table();
  EXPECT_EQ(record_number(t), 1u);
  EXPECT_EQ(number_here(), 10);

  // One move and the position expected after it. The steps build on each other: each starts where
  // the one before stopped, so inserting or reordering one changes what the later ones must
  // expect.
  struct Step {
    int skip;
    std::uint32_t record;
    bool end;
  };
  // From record 1 on.
  const Step steps[] = {{2, 3, false}, {-5, 1, false}, {0, 1, false}, {4, 5, false},
                        {1, 6, true},  {3, 6, true},   {0, 6, true},  {-1, 5, false},
                        {7, 6, true},  {-3, 3, false}, {-100, 1, false}, {100, 6, true}};
  // Moves are clamped at both edges. From record 3, -5 stops at 1; from record 5, +7 stops at 6,
  // the end position one past the last record. Stepping back from there counts from 6, so -3 lands
  // on record 3.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.skip);
    skip_records(t, s.skip);
    EXPECT_EQ(record_number(t), s.record);
    EXPECT_EQ(at_end(t), s.end);
  }
  // The table stands at its end after the last step, where a read gives an empty text and 0, not
  // the 20 blanks of a blank record.
  read_fields({&group_name(), &group_number()});
  EXPECT_EQ(group_name().text, "");
  EXPECT_EQ(group_number().number, 0);

  go_top(t);
  EXPECT_EQ(record_number(t), 1u);
  go_to_record(t, 4);
  EXPECT_EQ(number_here(), 40);
  // Record 6 of 5 is the end position and may be asked for directly; 7 is the first number too
  // high.
  go_to_record(t, 6);
  EXPECT_TRUE(at_end(t));
  // The last value does not fit in 32 bits, so the range check has to come before any narrowing.
  for (std::int64_t bad : {0LL, 7LL, -1LL, 1LL << 33}) {
    EXPECT_EQ(error_number_of([&] { go_to_record(t, bad); }), err::kBadRecordNumber) << bad;
  }
  EXPECT_EQ(record_count(t), 5u);
}

// With no records the end position is record 1, so the table is at its end from the moment it is
// opened and moves in either direction leave it there.
TEST_F(TableAccess, AnEmptyTableStaysAtItsEndAndStillGetsTheDateOnWrite) {
  write_groups(0);
  const std::vector<std::uint8_t> before = read_file("group.dbf");
  open_table(group_table());
  TableDef& t = group_table();
  EXPECT_TRUE(at_end(t));
  EXPECT_EQ(record_number(t), 1u);
  go_top(t);
  skip_records(t, -1);
  skip_records(t, 1);
  EXPECT_TRUE(at_end(t));
  EXPECT_EQ(record_number(t), 1u);
  // Values put in beforehand show that a read at the end overwrites the fields and does not merely
  // leave them alone.
  group_name().text = "stale";
  group_number().number = 9;
  read_fields({&group_name(), &group_number()});
  EXPECT_EQ(group_name().text, "");
  EXPECT_EQ(group_number().number, 0);
  // The end position is the record count plus one, here 1, so 2 is refused while 1 is accepted.
  EXPECT_EQ(error_number_of([&] { go_to_record(t, 2); }), err::kBadRecordNumber);
  go_to_record(t, 1);

  // There is no record to hold this value, so no record bytes appear in the file. The write still
  // counts as a change, which is why the close stamps the date.
  group_number().number = 5;
  write_field(group_number());
  files_.set_today({2024, 3, 9});
  close_table(t);
  std::vector<std::uint8_t> expected = before;
  // The header keeps the date in bytes 1 to 3 as year less 1900, month and day: 2024 becomes 124.
  expected[1] = 124;
  expected[2] = 3;
  expected[3] = 9;
  EXPECT_EQ(read_file("group.dbf"), expected);
}

// The file is given a date of its own so that a stamp would show: a table that was only read keeps
// its old date even though its header is written again.
TEST_F(TableAccess, CloseAfterReadingRewritesTheSameHeaderBytes) {
  write_groups(3, [] {
    DbfOptions o;
    o.date = {99, 12, 31};
    return o;
  }());
  const std::vector<std::uint8_t> before = read_file("group.dbf");
  open_table(group_table());
  read_fields({&group_name()});
  skip_records(group_table(), 2);
  read_fields({&group_name()});
  // Counted just before the close, so that the difference holds only the writes the close makes.
  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  close_table(group_table());
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 1) << "the header write only";
  EXPECT_EQ(read_file("group.dbf"), before);
}

TEST_F(TableAccess, WritingAFieldChangesOnlyItsBytesAndStampsTheDate) {
  write_groups(3);
  // The expected file starts as a copy of the original and is patched below, so a change to any
  // other byte fails the comparison.
  std::vector<std::uint8_t> expected = read_file("group.dbf");
  open_table(group_table());
  go_to_record(group_table(), 2);
  read_fields({&group_name(), &group_number()});
  // Text comes back at the full width of the field, 2 characters and 18 blanks here.
  EXPECT_EQ(group_name().text, "r2" + std::string(18, ' '));
  group_number().number = -1234567;
  write_field(group_number());
  group_name().text = "renamed";
  write_field(group_name());
  // The table is still open, and the read must already see the new number. It replaces the field's
  // value with what the record now holds.
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, -1234567);
  files_.set_today({2024, 3, 9});
  close_table(group_table());

  // The leading blank is the deletion flag of a live record; then come the name padded to 20 and
  // the number, which fills its 8 characters exactly.
  const std::string record = " renamed             -1234567";
  // One record length past the header is where record 2 begins.
  std::copy(record.begin(), record.end(), expected.begin() + kGroupHeaderLength + kGroupRecordLength);
  expected[1] = 124;
  expected[2] = 3;
  expected[3] = 9;
  EXPECT_EQ(read_file("group.dbf"), expected);
}

TEST_F(TableAccess, DeletedRecordsAreVisitedAndReadAsStored) {
  write_dbf("group.dbf", group_layout(),
            {group_row("live", 1), group_row("gone", 2, true), group_row("last", 3)});
  open_table(group_table());
  std::vector<std::int32_t> seen;
  // The usual walk: the end is tested before each read, so an empty table would give no values.
  // The deleted second record is neither skipped nor marked in what is read.
  for (go_top(group_table()); !at_end(group_table()); skip_records(group_table(), 1)) {
    seen.push_back(number_here());
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));
  go_to_record(group_table(), 2);
  read_fields({&group_name()});
  EXPECT_EQ(group_name().text.substr(0, 4), "gone");
}

// A field the program does not declare sits in the middle of the record. The number must be found
// by the file's own layout, and the bytes of the extra field must survive when the changed records
// are written.
TEST_F(TableAccess, UndeclaredBytesComeBackUnchanged) {
  std::vector<DbfField> fields = address_layout();
  // Inserted ahead of number, so the fifth value in each row is the born date and the number moves
  // 8 bytes further on.
  fields.insert(fields.begin() + 4, {"born", 'D', 8});
  std::vector<DbfRow> rows;
  for (int i = 1; i <= 4; ++i) {
    rows.push_back(DbfRow{i == 2, {"key" + std::to_string(i), "id", "user" + std::to_string(i),
                                   "notes", "1990010" + std::to_string(i), number_text(i, 8)}});
  }
  write_dbf("address.dbf", fields, rows);
  const std::vector<std::uint8_t> before = read_file("address.dbf");
  open_table(address_table());
  for (go_top(address_table()); !at_end(address_table()); skip_records(address_table(), 1)) {
    // The read has to come first, as the sum is made from the value in the field; without it every
    // record would build on the one before.
    read_fields({&address_number()});
    address_number().number += 100;
    write_field(address_number());
  }
  close_table(address_table());

  const std::vector<std::uint8_t> after = read_file("address.dbf");
  ASSERT_EQ(after.size(), before.size());
  // The born field: one descriptor and 8 bytes a record more, before number.
  const std::size_t header = kAddressHeaderLength + 32;
  const std::size_t length = kAddressRecordLength + 8;
  for (std::size_t n = 0; n < 4; ++n) {
    const std::size_t at = header + n * length;
    std::vector<std::uint8_t> expected(before.begin() + static_cast<long>(at),
                                       before.begin() + static_cast<long>(at + length));
    // Index n is record n + 1, whose number was n + 1 and grew by 100: the first record goes from
    // 1 to 101.
    const std::string number = number_text(static_cast<long long>(n + 101), 8);
    std::copy(number.begin(), number.end(), expected.begin() + kAddressNumberOffset + 8);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + static_cast<long>(at),
                                        after.begin() + static_cast<long>(at + length)),
              expected)
        << "record " << n + 1;
  }
  // The first 4 bytes are left out because the writes change the date in them; the rest of the
  // header, the descriptor of born included, must match.
  EXPECT_TRUE(std::equal(before.begin() + 4, before.begin() + static_cast<long>(header),
                         after.begin() + 4));
}

TEST_F(TableAccess, RecordsTheFileDoesNotHoldReadBlankAndAreWrittenBack) {
  DbfOptions options;
  // The header claims 10 records while the file has bytes for 7, so records 8 to 10 lie within the
  // count but past the end of the file.
  options.record_count = 10;
  write_groups(7, options);
  open_table(group_table());
  go_to_record(group_table(), 7);
  EXPECT_EQ(number_here(), 70);
  for (std::int64_t r = 8; r <= 10; ++r) {
    // Within the count the position is valid, so the name reads as 20 blanks, unlike the empty
    // text given at the end of the table.
    go_to_record(group_table(), r);
    read_fields({&group_name(), &group_number()});
    EXPECT_EQ(group_name().text, std::string(20, ' '));
    EXPECT_EQ(group_number().number, 0);
  }
  go_to_record(group_table(), 9);
  // Changing record 9 alone also brings 8 and 10 into the file as blanks, which makes the file as
  // long as its header says.
  group_number().number = 99;
  write_field(group_number());
  close_table(group_table());

  const std::vector<std::uint8_t> file = read_file("group.dbf");
  ASSERT_EQ(file.size(), kGroupHeaderLength + 10 * kGroupRecordLength);
  // Character 21 is where the number begins, after the flag and the name.
  EXPECT_EQ(record_of(file, 7).substr(21), "      70");
  EXPECT_EQ(record_of(file, 8), std::string(29, ' '));
  EXPECT_EQ(record_of(file, 9), std::string(21, ' ') + "      99");
  EXPECT_EQ(record_of(file, 10), std::string(29, ' '));
}

TEST_F(TableAccess, FieldsOfAClosedTableAre261) {
  // The file exists but is not opened, so the calls below fail because of the table's state and
  // not because of a missing file.
  write_groups(1);
  EXPECT_EQ(error_number_of([] { read_fields({&group_number()}); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { write_field(group_number()); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { go_top(group_table()); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { skip_records(group_table(), 1); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { go_to_record(group_table(), 1); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { record_count(group_table()); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { prepare_change(group_table()); }), err::kTableNotOpen);
  EXPECT_EQ(error_number_of([] { close_table(group_table()); }), err::kTableNotOpen);
}

// read_key_value returns the number of the current record and leaves the field's own value alone,
// where read_fields would replace it. At the end of the table it returns 0.
TEST_F(TableAccess, ReadKeyValueLeavesTheFieldsValue) {
  write_groups(2);
  open_table(group_table());
  group_number().number = 77;
  skip_records(group_table(), 1);
  EXPECT_EQ(read_key_value(group_number()), 20);
  EXPECT_EQ(group_number().number, 77);
  skip_records(group_table(), 1);
  EXPECT_EQ(read_key_value(group_number()), 0);
}

// The keys of a walk in record order from `first` on, `count` records or
// up to the end, by read_key_value and skip_records.
std::vector<std::int32_t> walked_keys(std::int64_t first, std::uint32_t count) {
  // Moves the table and leaves it after the last key taken, or at its end; a caller that needs the
  // old position has to go back to it.
  std::vector<std::int32_t> keys;
  go_to_record(group_table(), first);
  for (; keys.size() < count && !at_end(group_table()); skip_records(group_table(), 1)) {
    keys.push_back(read_key_value(group_number()));
  }
  return keys;
}

// Through a buffer of the caller's the keys come in fewer reads, the same as
// the walk's: the numbers in any form, the records the file does not hold as
// 0, a change still in the group cache as changed, whatever the buffer's
// size, the start and the count, and the table left where the walk leaves it.
TEST_F(TableAccess, KeysReadThroughABufferAreTheWalksKeys) {
  std::vector<DbfRow> rows;
  // The products wrap modulo 5000, which gives unordered numbers from -2000 to 2999: record 1 gets
  // 2919 - 2000 = 919, record 2 gets 838 - 2000 = -1162.
  for (int i = 1; i <= 1000; ++i) rows.push_back(group_row("r" + std::to_string(i), (i * 7919LL) % 5000 - 2000));
  // Rows count from 0, so these are records 11 and 12; they read as 31 and 0.
  rows[10].values[1] = "  0x1f  ";
  rows[11].values[1] = " -0     ";
  DbfOptions options;
  // Ten records more than the file has bytes for: 1001 to 1010 must give the key 0.
  options.record_count = 1010;
  write_dbf("group.dbf", group_layout(), rows, options);
  open_table(group_table());
  // Record 3's group stays cached with its change: group mode writes it
  // back only at the close.
  go_to_record(group_table(), 3);
  group_number().number = 424242;
  write_field(group_number());
  go_top(group_table());

  struct Case {
    std::size_t buffer;
    std::int64_t first;
    std::uint32_t count;
  };
  // The buffers hold one record, 34 (986 of 1000 bytes), or more than the whole table; 57 bytes
  // again hold only one whole record. The starts and counts include a range that crosses from the
  // last stored record, 1000, into the missing ones, and one that ends exactly at record 1010.
  const Case cases[] = {{kGroupRecordLength, 1, 5000},  {1000, 1, 5000},          {128 * 1024, 1, 5000},
                        {1000, 500, 100},               {1000, 995, 5000},        {128 * 1024, 2, 1},
                        {kGroupRecordLength * 2 - 1, 1000, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "buffer " << c.buffer << ", from " << c.first << ", " << c.count);
    // The walk gives both the expected keys and the position to finish on. It moves the table, so
    // the table goes back to the start before the buffered read.
    const std::vector<std::int32_t> expected = walked_keys(c.first, c.count);
    const std::uint32_t walk_end = record_number(group_table());
    go_to_record(group_table(), c.first);
    const std::uint64_t reads = files_.calls(FileCall::kRead);
    std::vector<std::uint8_t> buffer(c.buffer);
    std::vector<std::int32_t> keys(c.count);
    const std::uint32_t got = read_keys_in_record_order(group_number(), keys.data(), c.count, buffer.data(), c.buffer);
    // The array was sized for the count asked for, which can exceed the records left; only the
    // first got entries were filled.
    keys.resize(got);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(record_number(group_table()), walk_end);
    const std::size_t per_read = c.buffer / kGroupRecordLength;
    // Rounded up to whole buffers: 1010 keys at 34 a read take 30 reads.
    EXPECT_EQ(files_.calls(FileCall::kRead) - reads, (got + per_read - 1) / per_read) << "one read a buffer";
  }
  // Fixed numbers, since the comparisons above would also pass if the walk and the buffered read
  // were wrong in the same way.
  EXPECT_EQ(walked_keys(3, 1), std::vector<std::int32_t>{424242});
  EXPECT_EQ(walked_keys(11, 2), (std::vector<std::int32_t>{31, 0}));
  EXPECT_EQ(walked_keys(1001, 10), std::vector<std::int32_t>(10, 0));
  close_table(group_table());
}

}  // namespace
}  // namespace tamsk::testing
