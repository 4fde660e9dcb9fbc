// A small dBASE III table writer for test fixtures: the table layer, the key
// index and the end-to-end tests build their table files with it.
//
//   std::vector<DbfField> fields = address_layout();
//   write_dbf("address.dbf", fields,
//             {{false, {"k1", "id", "Ann", "", number_text(7, 8)}},
//              {true,  {"k2", "id", "Bob", "", number_text(3, 8)}}});
//
// Every value is cut or padded with blanks to its field's width; a row with
// fewer values than fields has blank fields after them. The header is the
// 32-byte table header, a 32-byte descriptor per field, and the 0x0D
// terminator; records follow at the header length. DbfOptions overrides
// single header bytes to build damaged files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsk::testing {

struct DbfField {
  std::string name;  // written as is (up to 11 bytes, NUL padded)
  char type;         // 'C' or 'N'
  int width;         // 1 to 255
};

struct DbfRow {
  bool deleted = false;             // deletion flag "*" instead of a blank
  std::vector<std::string> values;  // one per field, in field order
};

struct DbfOptions {
  std::uint8_t version = 0x03;
  std::array<std::uint8_t, 3> date = {124, 1, 1};  // year - 1900, month, day
  // Defaults: the number of rows; 32 + 32 per field + 1; 1 + the widths.
  std::optional<std::uint32_t> record_count;
  // The header region (table header, descriptors, terminator) is padded with
  // NUL bytes or cut to this length; records start here.
  std::optional<std::uint16_t> header_length;
  // Each record is padded with blanks or cut to this length.
  std::optional<std::uint16_t> record_length;
  bool terminator = true;       // the 0x0D after the last descriptor
  bool end_of_file_byte = false;  // a 0x1A after the last record
  std::vector<std::uint8_t> extra;  // appended at the very end
};

// `value` right-justified in `width` characters (blanks on the left).
std::string number_text(long long value, int width);

// The bytes of the whole file.
std::vector<std::uint8_t> dbf_bytes(const std::vector<DbfField>& fields,
                                    const std::vector<DbfRow>& rows,
                                    const DbfOptions& options = {});
// Writes those bytes to `path` (a Linux path), replacing the file.
void write_dbf(const std::string& path, const std::vector<DbfField>& fields,
               const std::vector<DbfRow>& rows, const DbfOptions& options = {});

// Velmor's layouts, fields in their declared order: address (key C20,
// user_id C60, user_name C40, notes C60, number N8), group (name C20,
// number N8), config (45 fields).
std::vector<DbfField> address_layout();
std::vector<DbfField> group_layout();
std::vector<DbfField> config_layout();

// Where those layouts put their bytes in a file that dbf_bytes writes: the
// header length (the 32-byte header, 32 bytes a descriptor, the terminator),
// the record length (the deletion flag and the fields) and where the fields
// the tests look at begin in a record. The one place the tests take them
// from; table_open_test checks them against the layouts.
inline constexpr std::size_t kAddressHeaderLength = 32 + 5 * 32 + 1;  // 193
inline constexpr std::size_t kAddressRecordLength = 189;
inline constexpr int kAddressNumberOffset = 181;
inline constexpr std::size_t kGroupHeaderLength = 32 + 2 * 32 + 1;  // 97
inline constexpr std::size_t kGroupRecordLength = 29;
inline constexpr int kGroupNumberOffset = 21;
inline constexpr std::size_t kConfigHeaderLength = 32 + 45 * 32 + 1;  // 1473
inline constexpr std::size_t kConfigRecordLength = 482;
inline constexpr int kConfigLaddrOffset = 433;
inline constexpr int kConfigLgroupOffset = 441;

// Reading a table file's bytes back: where its records lie, from the file's
// own header, and the characters and numbers of one field.
struct TableGeometry {
  std::uint32_t record_count = 0;
  std::uint64_t header_length = 0;
  std::uint64_t record_length = 0;
  std::uint64_t record_at(std::uint32_t record) const {
    return header_length + std::uint64_t{record - 1} * record_length;
  }
};
TableGeometry geometry_of(const std::vector<std::uint8_t>& file);

// The `width` characters at `offset` of record `record` (from 1).
std::string field_text(const std::vector<std::uint8_t>& file, std::uint32_t record, int offset,
                       int width);
// Every record's field at `offset` read as the table layer reads a number.
std::vector<std::int32_t> field_numbers(const std::vector<std::uint8_t>& file, int offset,
                                        int width);
// The same of the table file at `path` (a Linux path), for an 8-character
// number field: a table's `number`, or a counter of config.dbf, whose one
// record stored_counter reads.
std::vector<std::int32_t> table_numbers(const std::string& path, int offset);
std::int32_t stored_counter(const std::string& config_path, int offset);
// Whether no two of `numbers` are equal; the greatest of them (0 for none).
bool all_distinct(const std::vector<std::int32_t>& numbers);
std::int32_t highest(const std::vector<std::int32_t>& numbers);

// The address layout with an undeclared field ("extra", 10 wide) between
// notes and number: number lies 10 bytes further on, in a record 10 bytes
// longer behind a header one descriptor longer.
std::vector<DbfField> address_layout_with_extra();
inline constexpr int kExtraFieldWidth = 10;
inline constexpr int kExtraAddressNumberOffset = kAddressNumberOffset + kExtraFieldWidth;  // 191

// The byte where field `offset` of record `record` (from 1) begins.
inline constexpr std::size_t field_at(std::size_t header_length, std::size_t record_length,
                                      std::size_t record, int offset) {
  return header_length + (record - 1) * record_length + static_cast<std::size_t>(offset);
}

// Rows in those layouts: an address row (user name, number), a group row
// (name, number), and a config row with every field blank but the two
// counters `laddr` and `lgroup`.
DbfRow address_row(const std::string& user_name, long long number, bool deleted = false);
DbfRow group_row(const std::string& name, long long number, bool deleted = false);
DbfRow config_row(long long laddr, long long lgroup);
// Writes group.dbf with one row a number, named g1, g2, ...; row i is
// deleted where deleted[i] is true.
void write_groups(const std::vector<long long>& numbers, const std::vector<bool>& deleted = {});

}  // namespace tamsk::testing
