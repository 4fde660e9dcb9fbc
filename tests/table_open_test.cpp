// Opening tables against their declarations: layouts that open, damaged or
// foreign files and the number each ends with, binding by name, the ".dbf"
// retry, the memo file and the quiet failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "console/close_list.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "table/coding.h"
#include "table/dbf_header.h"
#include "table/declarations.h"
#include "table/table.h"
#include "table/table_header.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/header_damages.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

// Checks open_table by writing a small table to disk, opening it against its declaration, and
// comparing the bound offsets, the values read or the error number it ends with. Failing opens run
// inside error_number_of, which turns a run-time error into a number that can be compared. Two
// tests need no file and hand bytes straight to decode_table_header, one of them going on to
// bind_fields. The table declarations and the process state outlive a single open, so a table must
// be closed or the process reset before the same table is opened again, or that open ends with
// kAlreadyOpen.
class TableOpen : public ProcessTest {
 protected:
  // Opens address.dbf as written by `write` and checks the outcome: the
  // table open, current and listed, or closed, unlisted and its file
  // untouched; open writes nothing either way.
  void expect_open(const std::function<void()>& write, int error) {
    // The reset comes first because the checks below are absolute: one entry in the close list
    // after a good open, none after a failed one. A table left open by the previous case would
    // upset both.
    reset_process(1 << 20);
    write();
    const std::vector<std::uint8_t> before = read_file("address.dbf");
    // Counted after the fixture has been written, so that the difference seen below belongs to
    // open_table alone.
    const std::uint64_t writes = files_.calls(FileCall::kWrite);
    EXPECT_EQ(error_number_of([] { open_table(address_table()); }), error);
    EXPECT_EQ(files_.calls(FileCall::kWrite), writes) << "open writes nothing";
    if (error == kOpens) {
      EXPECT_EQ(current_table(), &address_table());
      EXPECT_EQ(process_state().close_list.entries_in_use(), 1);
      // Closing comes after the write count has been compared, since close_table may itself write
      // the header.
      close_table(address_table());
    } else {
      EXPECT_EQ(address_table().table, nullptr);
      EXPECT_EQ(current_table(), nullptr);
      EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
      EXPECT_EQ(read_file("address.dbf"), before);
    }
  }
};

// Takes the fields by value, so the caller's layout stays as it was. `at` counts from 0 and may
// equal the size, which appends; 4 makes the new field the fifth, and the fields behind it move up
// by its width in the record.
std::vector<DbfField> with_field(std::vector<DbfField> fields, std::size_t at, DbfField field) {
  fields.insert(fields.begin() + static_cast<long>(at), field);
  return fields;
}

// A name that is not in the layout changes nothing and is not reported, so a misspelt name would
// give a test of the unchanged layout.
std::vector<DbfField> resized(std::vector<DbfField> fields, const std::string& name, int width) {
  for (DbfField& field : fields) {
    if (field.name == name) field.width = width;
  }
  return fields;
}

// Starts from the default options, so a test states just what it changes, such as the version byte
// or the record length.
DbfOptions with(const std::function<void(DbfOptions&)>& change) {
  DbfOptions options;
  change(options);
  return options;
}

// `error` is compared with the result of error_number_of, so kOpens has to be the value that
// function gives when no run-time error is raised.
struct OpenCase {
  const char* title;
  std::vector<DbfField> layout;  // of address.dbf
  int error;                     // kOpens: opens
};

// Layouts: fields are bound by name, whatever else the file declares.
TEST_F(TableOpen, AddressLayoutsOpenOrEndWithTheirNumber) {
  const std::vector<DbfField> layout = address_layout();
  const OpenCase cases[] = {
      {"declared layout", layout, kOpens},
      {"a field the declaration does not know", with_field(layout, 4, {"born", 'D', 8}), kOpens},
      {"a declared field of another width", resized(layout, "user_name", 39), err::kFieldWidthMismatch},
  };
  const std::vector<DbfRow> rows = {address_row("Ann", 1), address_row("Bob", 2)};
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.title);
    expect_open([&] { write_dbf("address.dbf", c.layout, rows); }, c.error);
  }
}

// Two rows of the layout with its undeclared field, which the header damages
// expect.
std::vector<DbfRow> rows_with_extra() {
  // Both rows have one value more than address_row gives. It goes in at index 4 to stand at the
  // place of the additional field; without it the later values would sit one field too early.
  std::vector<DbfRow> rows;
  for (const char* name : {"Ann", "Bob"}) {
    DbfRow row = address_row(name, 1);
    row.values.insert(row.values.begin() + 4, "extra");
    rows.push_back(row);
  }
  return rows;
}

// Damaged headers and descriptors, as the whole program meets them too
// (reliability_bad_input_test).
TEST_F(TableOpen, HeaderDamagesOpenOrEndWithTheirNumber) {
  const std::vector<DbfRow> rows = rows_with_extra();
  for (const HeaderDamage& damage : address_header_damages()) {
    SCOPED_TRACE(damage.title);
    expect_open(
        [&] {
          // An ASSERT that fails in here leaves the lambda, not expect_open, which then goes on
          // with an undamaged file. The failure is still recorded against the title in the trace.
          write_dbf("address.dbf", address_layout_with_extra(), rows);
          ASSERT_TRUE(damage_table_file("address.dbf", damage));
        },
        damage.number);
  }
}

// The header judged on its bytes alone: each check, the order of the checks
// where two fail, and what a sound header gives.
TEST_F(TableOpen, TheHeaderDecoderJudgesTheBytesAlone) {
  // The limits come in pairs on either side of the edge: 16378 passes and 16379 fails as record
  // length, 32 passes and 31 fails as header length, 0xFFFFFFFE passes and 0xFFFFFFFF fails as
  // record count. Where two values are bad, the expected number shows which check runs first:
  // version, then record length, then header length.
  struct Case {
    const char* title;
    std::uint8_t version;
    std::uint32_t record_count;
    std::uint16_t header_length;
    std::uint16_t record_length;
    std::size_t n;  // bytes given
    int number;     // 0: a header this layer opens
  };
  const Case cases[] = {
      {"a plain table", 0x03, 2, 226, 189, 32, 0},
      {"a table with its memo file", 0x83, 7, 226, 189, 32, 0},
      {"more bytes than the header", 0x03, 2, 226, 189, 40, 0},
      {"no descriptors, the longest record", 0x03, 0xFFFFFFFE, 32, 16378, 32, 0},
      {"31 bytes", 0x03, 2, 226, 189, 31, err::kTableTooShort},
      {"version 0x02", 0x02, 2, 226, 189, 32, err::kBadTableHeader},
      {"version 0x04 and record length 0: the version first", 0x04, 2, 226, 0, 32, err::kBadTableHeader},
      {"record length 16379", 0x03, 2, 226, 16379, 32, err::kBadRecordLength},
      {"record length 0 and header length 0: the record length first", 0x03, 2, 0, 0, 32,
       err::kBadRecordLength},
      {"header length 31", 0x03, 2, 31, 189, 32, err::kBadTableHeader},
      {"a record count of 0xFFFFFFFF", 0x03, 0xFFFFFFFF, 226, 189, 32, err::kBadTableHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The buffer has 40 bytes whatever `n` says, so in the 31-byte case the refusal must come from
    // the length passed in. The filler 0xA0, 0xA1 and so on makes neighbouring bytes differ, so a
    // copy taken from the wrong place would not match `rewritten`.
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    bytes[dbf::kVersionOffset] = c.version;
    encode_u32(bytes.data() + dbf::kRecordCountOffset, c.record_count);
    encode_u16(bytes.data() + dbf::kHeaderLengthOffset, c.header_length);
    encode_u16(bytes.data() + dbf::kRecordLengthOffset, c.record_length);
    TableHeader header;
    ASSERT_EQ(decode_table_header(bytes.data(), c.n, &header), c.number);
    // For a refused header the test asks nothing about the contents of `header`.
    if (c.number != 0) continue;
    EXPECT_EQ(header.record_count, c.record_count);
    EXPECT_EQ(header.header_length, c.header_length);
    EXPECT_EQ(header.record_length, c.record_length);
    EXPECT_EQ(header.with_memo, c.version == 0x83);
    EXPECT_TRUE(std::equal(std::begin(header.rewritten), std::end(header.rewritten), bytes.begin()));
  }
}

// The table of damages judged on bytes alone, without a file: the header
// decoder, then the descriptors up to the header length bound to the
// declaration. Two numbers are not the judges': a file that ends inside its
// header length (the reader's 257) and a memo file that is not there (2).
TEST_F(TableOpen, EveryHeaderDamageIsJudgedOnTheBytesAlone) {
  const std::vector<DbfRow> rows = rows_with_extra();
  const std::vector<std::uint8_t> sound = dbf_bytes(address_layout_with_extra(), rows);
  for (const HeaderDamage& damage : address_header_damages()) {
    SCOPED_TRACE(damage.title);
    std::vector<std::uint8_t> bytes = sound;
    damage.damage(bytes);
    // Guards the table of damages itself: a damage that changed no byte would test the sound file
    // under a wrong title.
    ASSERT_NE(bytes, sound);
    TableHeader header;
    int number = decode_table_header(bytes.data(), bytes.size(), &header);
    // This check must stand before bind_fields, which is given a pointer and a length: with fewer
    // bytes than the header claims it would be sent past the end of the vector. The subtraction in
    // that call cannot go below zero, because the decoder has already refused header lengths under
    // 32.
    if (number == 0 && bytes.size() < header.header_length) number = err::kBadTableHeader;
    if (number == 0) {
      number = bind_fields(address_table(), bytes.data() + dbf::kHeaderSize, header.header_length - dbf::kHeaderSize,
                           header.record_length);
    }
    if (number == 0 && header.with_memo) number = dos::kFileNotFound;
    EXPECT_EQ(number == 0 ? kOpens : number, damage.number);
    if (number == 0) {
      // Damages that still open must leave the binding intact: the number field lies behind the
      // additional field, so its offset includes that field's width.
      EXPECT_EQ(address_number().offset, kExtraAddressNumberOffset);
    }
  }
}

// Offset 0 of a record is the deletion mark, so the first field starts at 1. The inserted "born"
// is 8 wide and pushes the number field 8 further. With the two group fields swapped, the number
// takes 1 to 8 and the name starts at 9.
TEST_F(TableOpen, BindsTheOffsetsTheFileGives) {
  write_dbf("address.dbf", with_field(address_layout(), 4, {"born", 'D', 8}), {});
  open_table(address_table());
  EXPECT_EQ(find_declared_field(address_table(), "key")->offset, 1);
  EXPECT_EQ(find_declared_field(address_table(), "notes")->offset, 121);
  EXPECT_EQ(address_number().offset, kAddressNumberOffset + 8);

  std::vector<DbfField> reordered = group_layout();
  std::swap(reordered[0], reordered[1]);
  write_dbf("group.dbf", reordered, {});
  open_table(group_table());
  EXPECT_EQ(group_number().offset, 1);
  EXPECT_EQ(group_name().offset, 9);
}

TEST_F(TableOpen, ConfigFieldsLieWhereTheirDeclarationPutsThem) {
  const int offsets[45] = {1,   7,   8,   9,   11,  17,  57,  97,  137, 177, 217, 241,
                           271, 301, 331, 361, 363, 375, 379, 399, 400, 401, 402, 406,
                           410, 411, 412, 413, 416, 417, 425, 433, 441, 449, 450, 452,
                           454, 455, 457, 458, 459, 464, 469, 472, 479};
  std::vector<DbfField> layout = config_layout();
  // Starts at 1 for the deletion mark; the widths of the 45 fields make up the rest of the record.
  int length = 1;
  for (const DbfField& field : layout) length += field.width;
  EXPECT_EQ(length, static_cast<int>(kConfigRecordLength));
  write_dbf("config.dbf", layout, {config_row(5, 6)});
  open_table(config_table());
  ASSERT_EQ(config_table().fields.size(), 45u);
  for (std::size_t i = 0; i < 45; ++i) {
    EXPECT_EQ(config_table().fields[i]->offset, offsets[i]) << config_table().fields[i]->name;
  }
  // The kind belongs to the declaration and not to the field name: "number" is text in this table,
  // while the group table has a numeric field of the same name.
  EXPECT_EQ(find_declared_field(config_table(), "purge_days")->kind, ValueKind::kInt16);
  EXPECT_EQ(find_declared_field(config_table(), "dummy1")->kind, ValueKind::kInt32);
  EXPECT_EQ(find_declared_field(config_table(), "number")->kind, ValueKind::kText);
  read_fields({&config_laddr(), &config_lgroup()});
  EXPECT_EQ(config_laddr().number, 5);
  EXPECT_EQ(config_lgroup().number, 6);

  // The config table is still open from above, and without the reset the second open would end
  // with kAlreadyOpen before any width was compared.
  reset_process(1 << 20);
  write_dbf("config.dbf", resized(layout, "laddr", 9), {config_row(5, 6)});
  EXPECT_EQ(error_number_of([] { open_table(config_table()); }), err::kFieldWidthMismatch);
}

// The geometry the tests take from dbf_writer.h is what the layouts write and
// where the table layer binds the fields.
TEST_F(TableOpen, TheFixturesGeometryIsWhatTheLayoutsWriteAndTheTablesBind) {
  struct Case {
    const char* file;
    std::vector<DbfField> layout;
    DbfRow row;
    std::size_t header_length;
    std::size_t record_length;
    // A reference, so that open_table can still change the declaration although the cases are
    // const; the field pointers in `offsets` serve the same declarations and show the offsets
    // bound by that open.
    TableDef& table;
    std::vector<std::pair<FieldDef*, int>> offsets;
  };
  const Case cases[] = {
      {"address.dbf", address_layout(), address_row("Ann", 1), kAddressHeaderLength, kAddressRecordLength,
       address_table(), {{&address_number(), kAddressNumberOffset}}},
      {"group.dbf", group_layout(), group_row("Red", 1), kGroupHeaderLength, kGroupRecordLength, group_table(),
       {{&group_number(), kGroupNumberOffset}}},
      {"config.dbf", config_layout(), config_row(1, 1), kConfigHeaderLength, kConfigRecordLength, config_table(),
       {{&config_laddr(), kConfigLaddrOffset}, {&config_lgroup(), kConfigLgroupOffset}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_dbf(c.file, c.layout, {c.row});
    // Judged from the bytes on disk first and from the bound fields afterwards, so a wrong
    // constant and a wrong binding fail at different lines.
    const TableGeometry g = geometry_of(read_file(c.file));
    EXPECT_EQ(g.header_length, c.header_length);
    EXPECT_EQ(g.record_length, c.record_length);
    open_table(c.table);
    for (const auto& [field, offset] : c.offsets) EXPECT_EQ(field->offset, offset) << field->name;
    close_table(c.table);
  }
}

// The declared fields and the pad need 1 + 20 + 8 + 255 = 284 bytes, yet the header says 16378,
// the longest record accepted. The step from record 1 to record 2 therefore also crosses from one
// group to the next.
TEST_F(TableOpen, ALongestRecordMakesGroupsOfOne) {
  write_dbf("group.dbf", {{"name", 'C', 20}, {"number", 'N', 8}, {"pad", 'C', 255}},
            {group_row("a", 1), group_row("b", 2)},
            with([](DbfOptions& o) { o.record_length = 16378; }));
  open_table(group_table());
  EXPECT_EQ(record_count(group_table()), 2u);
  skip_records(group_table(), 1);
  read_fields({&group_name(), &group_number()});
  EXPECT_EQ(group_number().number, 2);
}

// The name is tried as given, and "address" is not there; the second try finds "address.dbf". For
// "adress" both tries fail, and the number of the not-found error comes through unchanged.
TEST_F(TableOpen, AppendsDbfWhenTheBareNameIsNotFound) {
  write_dbf("address.dbf", address_layout(), {address_row("Ann", 4)});
  set_table_file(address_table(), "address");
  open_table(address_table());
  read_fields({&address_number()});
  EXPECT_EQ(address_number().number, 4);
  close_table(address_table());

  set_table_file(address_table(), "adress");
  EXPECT_EQ(error_number_of([] { open_table(address_table()); }), dos::kFileNotFound);
  // A missing directory is no "not found": no retry, 302.
  set_table_file(address_table(), "DATA\\address");
  EXPECT_EQ(error_number_of([] { open_table(address_table()); }), err::kTableOpenFailed);
}

// The longer name is cut without an error: of 100 characters the first 80 stay.
TEST_F(TableOpen, KeepsAtMostEightyCharactersOfTheName) {
  set_table_file(address_table(), std::string(100, 'a'));
  EXPECT_EQ(address_table().file_name, std::string(80, 'a'));
}

TEST_F(TableOpen, OpensTheMemoFileBesideAVersion83Table) {
  write_dbf("address.dbf", address_layout(), {address_row("Ann", 1)},
            with([](DbfOptions& o) { o.version = 0x83; }));
  write_file("address.dbt", std::string(512, '\0'));
  const std::uint64_t opens = files_.calls(FileCall::kOpen);
  open_table(address_table());
  // One open for the table and one for the memo file. The count is taken after the fixtures were
  // written, so their own file work does not enter it.
  EXPECT_EQ(files_.calls(FileCall::kOpen), opens + 2);
  close_table(address_table());
  // Both files were closed: they open again.
  open_table(address_table());
}

TEST_F(TableOpen, AccessDeniedOrInUseLeavesTheTableClosedQuietly) {
  write_dbf("address.dbf", address_layout(), {address_row("Ann", 1)});
  for (int code : {dos::kAccessDenied, dos::kSharingViolation}) {
    SCOPED_TRACE(code);
    // The call number counts from here on, so 1 is the next open in both rounds of the loop.
    files_.fail_call(FileCall::kOpen, 1, code);
    // -1 means that no run-time error was raised. A caller learns of the failure from the null
    // `table`, or from kTableNotOpen at the first use, as the checks below show.
    EXPECT_EQ(error_number_of([] { open_table(address_table()); }), -1);
    EXPECT_EQ(address_table().table, nullptr);
    EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
    EXPECT_EQ(error_number_of([] { at_end(address_table()); }), err::kTableNotOpen);
    EXPECT_EQ(error_number_of([] { read_fields({&address_number()}); }), err::kTableNotOpen);
  }
  // The quiet failure also holds on the ".dbf" retry.
  set_table_file(address_table(), "address");
  // The first open is the bare name, which fails by itself because there is no such file; the
  // second is the retry, and that one is made to fail.
  files_.fail_call(FileCall::kOpen, 2, dos::kSharingViolation);
  EXPECT_EQ(error_number_of([] { open_table(address_table()); }), -1);
  EXPECT_EQ(address_table().table, nullptr);
}

// Too many open files is its own report; any other failure is 302.
TEST_F(TableOpen, OtherOpenFailuresAre302) {
  write_dbf("address.dbf", address_layout(), {});
  for (int code : {dos::kPathNotFound, dos::kTooManyOpenFiles, dos::kGeneralFailure}) {
    // A failed open leaves the table closed, so the next round can open it again without a reset.
    files_.fail_call(FileCall::kOpen, 1, code);
    EXPECT_EQ(error_number_of([] { open_table(address_table()); }),
              code == dos::kTooManyOpenFiles ? code : err::kTableOpenFailed);
  }
}

// The header and its descriptors come in one read, and in a second one
// where the header is longer than the first read takes (here 150 more
// fields than Velmor's); a failure of either is its code.
TEST_F(TableOpen, AReadFailureOfTheHeaderIsItsCode) {
  std::vector<DbfField> long_layout = address_layout();
  for (int i = 0; i < 150; ++i) long_layout.push_back({"extra" + std::to_string(i), 'C', 1});
  // The second layout adds 150 descriptors of 32 bytes, 4800 bytes in all, which takes the header
  // beyond the first read.
  for (const auto& [layout, reads] : {std::pair{address_layout(), 1}, std::pair{long_layout, 2}}) {
    write_dbf("address.dbf", layout, {});
    const std::uint64_t before = files_.calls(FileCall::kRead);
    // A good open first proves how many reads there are, so the loop below really strikes each of
    // them. With `failing` at 2 the first read succeeds and the header is already partly in memory
    // when the error comes.
    open_table(address_table());
    ASSERT_NE(address_table().table, nullptr);
    EXPECT_EQ(files_.calls(FileCall::kRead), before + reads);
    close_table(address_table());
    for (int failing = 1; failing <= reads; ++failing) {
      SCOPED_TRACE(failing);
      files_.fail_call(FileCall::kRead, static_cast<std::uint64_t>(failing), dos::kReadFault);
      EXPECT_EQ(error_number_of([] { open_table(address_table()); }), dos::kReadFault);
      EXPECT_EQ(address_table().table, nullptr);
    }
  }
}

// The refused second open must not disturb the first: the table is still the current one.
TEST_F(TableOpen, OpeningAnOpenTableIs289) {
  write_dbf("group.dbf", group_layout(), {});
  open_table(group_table());
  EXPECT_EQ(error_number_of([] { open_table(group_table()); }), err::kAlreadyOpen);
  EXPECT_EQ(current_table(), &group_table());
}

TEST_F(TableOpen, AFullCloseListIs263AndLeavesTheTableClosed) {
  // Fills the list with entries that do nothing, so the entry open_table wants for itself is the
  // one too many. By then the file is good and could be opened, so the open has to be undone: the
  // table is neither open nor current.
  for (int i = 0; i < CloseList::kEntries; ++i) add_to_close_list([](void*) {}, nullptr);
  write_dbf("group.dbf", group_layout(), {});
  EXPECT_EQ(error_number_of([] { open_table(group_table()); }), err::kCloseListFull);
  EXPECT_EQ(group_table().table, nullptr);
  EXPECT_EQ(current_table(), nullptr);
}

TEST_F(TableOpen, CurrentTableIsTheOneMostRecentlyOpened) {
  write_dbf("group.dbf", group_layout(), {});
  write_dbf("address.dbf", address_layout(), {});
  EXPECT_EQ(current_table(), nullptr);
  open_table(group_table());
  open_table(address_table());
  EXPECT_EQ(current_table(), &address_table());
  // Closing a table that is not the current one leaves the current one alone; closing the current
  // one leaves none.
  close_table(group_table());
  EXPECT_EQ(current_table(), &address_table());
  close_table(address_table());
  EXPECT_EQ(current_table(), nullptr);
  EXPECT_EQ(error_number_of([] { close_table(address_table()); }), err::kTableNotOpen);
}

}  // namespace
}  // namespace tamsk::testing
