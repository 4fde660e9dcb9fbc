// Builds dBASE III table files for the tests.
#include "tests/support/dbf_writer.h"

#include <algorithm>
#include <set>

#include "table/coding.h"
#include "table/dbf_header.h"
#include "table/field_values.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

// Appends exactly `width` bytes whatever the value's length, so the fields after it keep their
// offsets: "Ann" at width 5 gets two pad bytes, "abcdef" at width 4 becomes "abcd".
void put_padded(std::vector<std::uint8_t>& out, const std::string& value, int width,
                std::uint8_t pad) {
  for (int i = 0; i < width; ++i) {
    out.push_back(i < static_cast<int>(value.size()) ? static_cast<std::uint8_t>(value[i]) : pad);
  }
}

}  // namespace

std::string number_text(long long value, int width) {
  std::string digits = std::to_string(value);
  // A number too long for the field comes back whole, which also keeps the unsigned subtraction
  // below from wrapping. dbf_bytes then cuts it on the right: 123456789 in an 8-wide field is
  // stored as 12345678.
  if (static_cast<int>(digits.size()) >= width) return digits;
  return std::string(width - digits.size(), ' ') + digits;
}

// Overrides go into the header without being checked against the rows. The two lengths also
// reshape the bytes written, while `record_count` changes the header alone, so a file can claim
// more or fewer records than it holds.
std::vector<std::uint8_t> dbf_bytes(const std::vector<DbfField>& fields,
                                    const std::vector<DbfRow>& rows, const DbfOptions& options) {
  // Starts at 1 for the deletion flag: the group layout gives 1 + 20 + 8 = 29.
  int natural_length = 1;
  for (const DbfField& field : fields) natural_length += field.width;
  const std::uint16_t record_length =
      options.record_length.value_or(static_cast<std::uint16_t>(natural_length));
  const std::uint16_t natural_header =
      static_cast<std::uint16_t>(32 + 32 * fields.size() + (options.terminator ? 1 : 0));
  const std::uint16_t header_length = options.header_length.value_or(natural_header);
  const std::uint32_t record_count =
      options.record_count.value_or(static_cast<std::uint32_t>(rows.size()));

  std::vector<std::uint8_t> out(32, 0);
  out[0] = options.version;
  std::copy(options.date.begin(), options.date.end(), out.begin() + 1);
  encode_u32(out.data() + 4, record_count);
  encode_u16(out.data() + 8, header_length);
  encode_u16(out.data() + 10, record_length);
  for (const DbfField& field : fields) {
    std::vector<std::uint8_t> descriptor(32, 0);
    // A name of 11 bytes or more fills its space with no NUL after it; the limit keeps it off the
    // type at byte 11.
    for (std::size_t i = 0; i < field.name.size() && i < 11; ++i) {
      descriptor[i] = static_cast<std::uint8_t>(field.name[i]);
    }
    descriptor[11] = static_cast<std::uint8_t>(field.type);
    descriptor[16] = static_cast<std::uint8_t>(field.width);
    out.insert(out.end(), descriptor.begin(), descriptor.end());
  }
  if (options.terminator) out.push_back(0x0D);
  // Can cut descriptors as well as pad: for the group layout, whose natural length is 97, 100 adds
  // three NULs and 64 leaves the table header and the first descriptor.
  out.resize(header_length, 0);

  for (const DbfRow& row : rows) {
    std::vector<std::uint8_t> record;
    record.push_back(row.deleted ? '*' : ' ');
    for (std::size_t i = 0; i < fields.size(); ++i) {
      put_padded(record, i < row.values.size() ? row.values[i] : std::string(), fields[i].width,
                 ' ');
    }
    // Keeps the records evenly spaced at the length the header states, which record_at relies on.
    // An override of 25 for group rows drops the last four characters of `number`.
    record.resize(record_length, ' ');
    out.insert(out.end(), record.begin(), record.end());
  }
  if (options.end_of_file_byte) out.push_back(0x1A);
  out.insert(out.end(), options.extra.begin(), options.extra.end());
  return out;
}

void write_dbf(const std::string& path, const std::vector<DbfField>& fields,
               const std::vector<DbfRow>& rows, const DbfOptions& options) {
  write_file(path, dbf_bytes(fields, rows, options));
}

// The order and widths fix the offsets in the header file: `number` begins at 1 + 20 + 60 + 40 +
// 60 = 181. A change here must be carried over to those constants.
std::vector<DbfField> address_layout() {
  return {{"key", 'C', 20}, {"user_id", 'C', 60}, {"user_name", 'C', 40}, {"notes", 'C', 60},
          {"number", 'N', 8}};
}

std::vector<DbfField> group_layout() { return {{"name", 'C', 20}, {"number", 'N', 8}}; }

// The fields before `laddr` take 432 bytes, which with the deletion flag puts it at 433 and
// `lgroup` at 441; changing a width ahead of them moves both. The `number` here is 40 characters
// of text, not a counter.
std::vector<DbfField> config_layout() {
  return {{"max_baud", 'N', 6},   {"port", 'N', 1},       {"special", 'N', 1},
          {"irq", 'N', 2},        {"base", 'N', 6},       {"init1", 'C', 40},
          {"init2", 'C', 40},     {"prefix", 'C', 40},    {"suffix", 'C', 40},
          {"number", 'C', 40},    {"name", 'C', 24},      {"title", 'C', 30},
          {"addr1", 'C', 30},     {"addr2", 'C', 30},     {"city", 'C', 30},
          {"state", 'C', 2},      {"zip", 'C', 12},       {"areacode", 'C', 4},
          {"country", 'C', 20},   {"get_forums", 'N', 1}, {"get_phone", 'N', 1},
          {"sys_info", 'N', 1},   {"purge_days", 'N', 4}, {"age", 'N', 4},
          {"scan_hdr", 'N', 1},   {"read_wait", 'N', 1},  {"scan_lib", 'N', 1},
          {"scan_wait", 'N', 3},  {"outbox", 'N', 1},     {"lintnum", 'N', 8},
          {"lsession", 'N', 8},   {"laddr", 'N', 8},      {"lgroup", 'N', 8},
          {"fsys_msg", 'N', 1},   {"file_len", 'N', 2},   {"file_ext", 'N', 2},
          {"icon_set", 'N', 1},   {"sort", 'N', 2},       {"split", 'N', 1},
          {"detect", 'N', 1},     {"dummy1", 'N', 5},     {"dummy2", 'N', 5},
          {"pack", 'N', 3},       {"dummy4", 'N', 7},     {"version", 'N', 3}};
}

std::vector<DbfField> address_layout_with_extra() {
  return {{"key", 'C', 20},   {"user_id", 'C', 60},             {"user_name", 'C', 40},
          {"notes", 'C', 60}, {"extra", 'D', kExtraFieldWidth}, {"number", 'N', 8}};
}

// The values follow address_layout by position. Written with address_layout_with_extra, the fifth
// value would land in `extra` and leave `number` blank.
DbfRow address_row(const std::string& user_name, long long number, bool deleted) {
  return DbfRow{deleted, {"", "", user_name, "", number_text(number, 8)}};
}

DbfRow group_row(const std::string& name, long long number, bool deleted) {
  return DbfRow{deleted, {name, number_text(number, 8)}};
}

DbfRow config_row(long long laddr, long long lgroup) {
  std::vector<DbfField> fields = config_layout();
  DbfRow row;
  // Goes by field name, so the counters stay in their columns if the layout is reordered; the
  // empty values become blanks in dbf_bytes.
  for (const DbfField& field : fields) {
    if (field.name == "laddr") row.values.push_back(number_text(laddr, 8));
    else if (field.name == "lgroup") row.values.push_back(number_text(lgroup, 8));
    else row.values.emplace_back();
  }
  return row;
}

void write_groups(const std::vector<long long>& numbers, const std::vector<bool>& deleted) {
  std::vector<DbfRow> rows;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // `deleted` may be shorter than `numbers`, and the rows past its end stay undeleted: {5, 5, 9}
    // with {false, true} deletes g2 alone.
    rows.push_back(group_row("g" + std::to_string(i + 1), numbers[i], i < deleted.size() && deleted[i]));
  }
  write_dbf("group.dbf", group_layout(), rows);
}

TableGeometry geometry_of(const std::vector<std::uint8_t>& file) {
  TableGeometry g;
  // A file too short for the header fields gives a geometry of zeros, so field_numbers finds no
  // records in it instead of reading past its end.
  if (file.size() < dbf::kRewrittenHeaderBytes) return g;
  g.record_count = decode_u32(file.data() + dbf::kRecordCountOffset);
  g.header_length = decode_u16(file.data() + dbf::kHeaderLengthOffset);
  g.record_length = decode_u16(file.data() + dbf::kRecordLengthOffset);
  return g;
}

std::string field_text(const std::vector<std::uint8_t>& file, std::uint32_t record, int offset,
                       int width) {
  // `record` must be at least 1, as record_at subtracts one from an unsigned number. Record 2 of a
  // group table has its `number` at 97 + 29 + 21 = 147.
  const std::uint64_t at = geometry_of(file).record_at(record) + static_cast<std::uint64_t>(offset);
  std::string text;
  for (int i = 0; i < width; ++i) {
    // Bytes past the end of the file read as blanks, so a truncated table still gives text of full
    // width.
    text.push_back(at + i < file.size() ? static_cast<char>(file[at + i]) : ' ');
  }
  return text;
}

std::vector<std::int32_t> field_numbers(const std::vector<std::uint8_t>& file, int offset,
                                        int width) {
  std::vector<std::int32_t> numbers;
  const TableGeometry g = geometry_of(file);
  // Goes by the header's count and does not look at the deletion flag, so deleted records are
  // included and entry r - 1 belongs to record r.
  for (std::uint32_t r = 1; r <= g.record_count; ++r) {
    const std::string text = field_text(file, r, offset, width);
    numbers.push_back(parse_field_number(reinterpret_cast<const std::uint8_t*>(text.data()), width));
  }
  return numbers;
}

std::vector<std::int32_t> table_numbers(const std::string& path, int offset) {
  return field_numbers(read_file(path), offset, 8);
}

std::int32_t stored_counter(const std::string& config_path, int offset) {
  // at(0) throws when the table has no record, so a missing counter can't pass for a zero.
  return table_numbers(config_path, offset).at(0);
}

bool all_distinct(const std::vector<std::int32_t>& numbers) {
  // The set drops repeats: {3, 5, 3} leaves 2 of 3, so the sizes differ. An empty list counts as
  // distinct.
  return std::set<std::int32_t>(numbers.begin(), numbers.end()).size() == numbers.size();
}

std::int32_t highest(const std::vector<std::int32_t>& numbers) {
  // max_element of an empty range returns its end, which must not be dereferenced.
  return numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
}

}  // namespace tamsk::testing
