// Checks that the generated Velmor tables are valid dBASE III files of the
// expected layouts and hold the asked numbers of duplicate and deleted rows,
// and that the reference scan reads and reports them correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/reference_scan.h"
#include "bench/velmor_generator.h"
#include "table/coding.h"

namespace tamsk::bench {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty vector rather than an error, which decode then reports through
// its size check. Binary mode keeps the bytes exact for the size and equality comparisons.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A table decoded with nothing but the header layout.
struct Decoded {
  // The whole file stays in memory, and record() points into this vector, so those pointers are
  // good only while the Decoded lives unchanged.
  std::vector<std::uint8_t> bytes;
  std::uint32_t records = 0;
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::vector<std::pair<std::string, int>> fields;  // name, width

  // Record numbers count from 1, as in dBASE: record 1 starts right at header_length. The caller
  // keeps n within 1 to records, as nothing here checks it.
  const std::uint8_t* record(std::uint32_t n) const {
    return bytes.data() + header_length + std::size_t{n - 1} * record_length;
  }
  std::size_t offset_of(const std::string& name) const {
    // Byte 0 of a record is the deletion flag, so the first field starts at 1. In the address
    // table user_name follows key (20) and user_id (60), at 1 + 20 + 60 = 81.
    std::size_t offset = 1;
    for (const auto& [field, width] : fields) {
      if (field == name) return offset;
      offset += static_cast<std::size_t>(width);
    }
    // The failure is recorded without stopping the test, and the returned 0 is the offset of the
    // deletion flag, which is never a field's offset.
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  // A number field must be digits right-justified in blanks.
  std::int64_t number(std::uint32_t n, const std::string& name) const {
    // Always takes 8 bytes, whatever width the header gives, so it suits only the 8-wide number
    // fields: number, laddr and lgroup.
    const std::string text(reinterpret_cast<const char*>(record(n) + offset_of(name)), 8);
    const std::size_t first = text.find_first_not_of(' ');
    EXPECT_NE(first, std::string::npos) << text;
    // From the first digit on, everything up to the end must be a digit, so a sign, a decimal
    // point or a trailing blank fails.
    EXPECT_EQ(text.find_first_not_of("0123456789", first), std::string::npos) << text;
    return std::stoll(text.substr(first));
  }
};

// Reads the lengths from the 32-byte file header, then walks the field descriptors, checking the
// structure on the way. The checks are EXPECTs because gtest's fatal ASSERTs work only in
// functions returning void.
Decoded decode(const fs::path& path) {
  Decoded table;
  table.bytes = read_bytes(path);
  EXPECT_GE(table.bytes.size(), 33u);
  EXPECT_EQ(table.bytes[0], 0x03);
  EXPECT_EQ(table.bytes[2], 1);  // month
  table.records = decode_u32(&table.bytes[4]);
  table.header_length = decode_u16(&table.bytes[8]);
  table.record_length = decode_u16(&table.bytes[10]);
  std::size_t at = 32;
  // Each descriptor takes 32 bytes, with a name of up to 11 bytes first and the width at byte 16.
  // The bound is tested first, so that a missing terminator cannot carry the walk past the header.
  // Five fields end it at 32 + 5 * 32 = 192, the last byte of a 193-byte header.
  for (; at + 32 <= table.header_length && table.bytes[at] != 0x0D; at += 32) {
    const char* name = reinterpret_cast<const char*>(&table.bytes[at]);
    table.fields.emplace_back(std::string(name, strnlen(name, 11)), table.bytes[at + 16]);
  }
  EXPECT_EQ(at, table.header_length - 1u) << "terminator right after the descriptors";
  EXPECT_EQ(table.bytes[at], 0x0D);
  // The extra byte is the 0x1A end mark. For 300 address rows that makes 193 + 300 * 189 + 1 =
  // 56894 bytes, so missing or left-over rows show up here.
  EXPECT_EQ(table.bytes.size(), std::size_t{table.header_length} + std::size_t{table.records} * table.record_length + 1);
  EXPECT_EQ(table.bytes.back(), 0x1A);
  return table;
}

class GeneratorTest : public ::testing::Test {
 protected:
  GeneratorTest() {
    // Naming the directory after the running test keeps the tests of this fixture apart. Removing
    // it first clears what an interrupted run may have left.
    directory_ = fs::temp_directory_path() /
                 ("velmor-generator-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(directory_);
  }
  ~GeneratorTest() override { fs::remove_all(directory_); }

  fs::path directory_;
};

TEST_F(GeneratorTest, TablesHaveTheVelmorLayouts) {
  VelmorShape shape;
  // The values are the row count, the duplicate rate, the deleted rate and the highest number.
  // With the last left empty, the numbers run from 1 to the row count.
  shape.address = {300, 0.0, 0.0, {}};
  shape.group = {40, 0.0, 0.0, {}};
  generate_velmor_directory(directory_, shape);

  struct Case {
    const char* file;
    std::uint32_t records;
    std::uint16_t record_length;
    std::vector<std::pair<std::string, int>> leading_fields;
    // Kept apart from leading_fields because config.dbf lists only the first 4 of its 45 fields.
    std::size_t field_count;
  };
  const Case cases[] = {
      {"address.dbf", 300, 189, {{"key", 20}, {"user_id", 60}, {"user_name", 40}, {"notes", 60}, {"number", 8}}, 5},
      {"group.dbf", 40, 29, {{"name", 20}, {"number", 8}}, 2},
      {"config.dbf", 1, 482, {{"max_baud", 6}, {"port", 1}, {"special", 1}, {"irq", 2}}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Decoded table = decode(directory_ / c.file);
    EXPECT_EQ(table.records, c.records);
    EXPECT_EQ(table.record_length, c.record_length);
    EXPECT_EQ(table.header_length, 32 + 32 * c.field_count + 1);
    // Must be fatal: std::equal below takes its length from leading_fields alone and would read
    // past a shorter table.fields.
    ASSERT_EQ(table.fields.size(), c.field_count);
    EXPECT_TRUE(std::equal(c.leading_fields.begin(), c.leading_fields.end(), table.fields.begin()));
    // Starts at 1 for the deletion flag, so group.dbf adds up to 1 + 20 + 8 = 29.
    int widths = 1;
    for (const auto& field : table.fields) widths += field.second;
    EXPECT_EQ(widths, c.record_length);
    for (std::uint32_t n = 1; n <= table.records; ++n) {
      ASSERT_TRUE(table.record(n)[0] == ' ' || table.record(n)[0] == '*') << "record " << n;
    }
  }
  const Decoded config = decode(directory_ / "config.dbf");
  EXPECT_EQ(config.offset_of("laddr"), 433u);
  EXPECT_EQ(config.offset_of("lgroup"), 441u);
  // The config row holds the next number to give out, one above the highest in use: 300 rows give
  // 301, and 40 groups give 41.
  EXPECT_EQ(config.number(1, "laddr"), 301);
  EXPECT_EQ(config.number(1, "lgroup"), 41);
}

TEST_F(GeneratorTest, UniqueNumbersAreAShuffledRunAndHighestShiftsThem) {
  VelmorShape shape;
  shape.address = {1000, 0.0, 0.0, 5000};
  shape.group = {50, 0.0, 0.0, {}};
  const VelmorSummary summary = generate_velmor_directory(directory_, shape);
  EXPECT_EQ(summary.address.highest_number, 5000);

  const Decoded address = decode(directory_ / "address.dbf");
  std::vector<std::int64_t> numbers;
  for (std::uint32_t n = 1; n <= address.records; ++n) numbers.push_back(address.number(n, "number"));
  EXPECT_FALSE(std::is_sorted(numbers.begin(), numbers.end()));
  std::sort(numbers.begin(), numbers.end());
  // 1000 distinct numbers ending at 5000 must start at 5000 - 1000 + 1 = 4001. Comparing the
  // sorted list with a gapless run rules out repeats and holes at once.
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], 4001 + static_cast<std::int64_t>(i));
  EXPECT_EQ(decode(directory_ / "config.dbf").number(1, "laddr"), 5001);
}

TEST_F(GeneratorTest, DuplicateAndDeletedCountsFollowTheRates) {
  struct Case {
    std::uint32_t rows;
    double duplicate_rate;
    double deleted_rate;
    std::uint32_t duplicates;
    std::uint32_t deleted;
  };
  // The cases include a single duplicate (1000 * 0.001), a table where 9 of 10 rows repeat one
  // number and all are deleted, and an empty table.
  const Case cases[] = {{2000, 0.05, 0.1, 100, 200}, {1000, 0.001, 0.0, 1, 0}, {10, 0.9, 1.0, 9, 10}, {0, 0.5, 0.5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, rate " << c.duplicate_rate);
    VelmorShape shape;
    shape.address = {c.rows, c.duplicate_rate, c.deleted_rate, {}};
    shape.group = {c.rows, c.duplicate_rate, c.deleted_rate, {}};
    // Each case writes over the files of the one before, with fewer rows each time, so decode's
    // exact size check also shows that old rows are gone.
    const VelmorSummary summary = generate_velmor_directory(directory_, shape);
    for (const char* file : {"address.dbf", "group.dbf"}) {
      SCOPED_TRACE(file);
      const Decoded table = decode(directory_ / file);
      std::set<std::int64_t> distinct;
      std::uint32_t deleted = 0;
      for (std::uint32_t n = 1; n <= table.records; ++n) {
        const std::int64_t number = table.number(n, "number");
        EXPECT_TRUE(number >= 1 && number <= c.rows) << number;
        distinct.insert(number);
        deleted += table.record(n)[0] == '*';
      }
      // Every row beyond the first with its number counts as a duplicate, so three rows sharing a
      // number count as two. Deleted rows take part as well.
      EXPECT_EQ(table.records - distinct.size(), c.duplicates);
      EXPECT_EQ(deleted, c.deleted);
    }
    EXPECT_EQ(summary.address.duplicate_rows, c.duplicates);
    EXPECT_EQ(summary.group.deleted_rows, c.deleted);
  }
}

TEST_F(GeneratorTest, SameSeedSameBytesOtherSeedOtherBytes) {
  VelmorShape shape;
  shape.address = {500, 0.02, 0.01, {}};
  shape.group = {60, 0.02, 0.01, {}};
  shape.seed = 7;
  generate_velmor_directory(directory_ / "a", shape);
  generate_velmor_directory(directory_ / "b", shape);
  shape.seed = 8;
  generate_velmor_directory(directory_ / "c", shape);
  for (const char* file : {"address.dbf", "group.dbf", "config.dbf"}) {
    EXPECT_EQ(read_bytes(directory_ / "a" / file), read_bytes(directory_ / "b" / file)) << file;
  }
  EXPECT_NE(read_bytes(directory_ / "a" / "address.dbf"), read_bytes(directory_ / "c" / "address.dbf"));
  EXPECT_NE(read_bytes(directory_ / "a" / "group.dbf"), read_bytes(directory_ / "c" / "group.dbf"));
}

TEST_F(GeneratorTest, ShapesOutsideTheirRangeAreRefused) {
  // In order: a duplicate rate of 1, a negative rate, a deleted rate above 1, a highest number
  // below the row count, one of nine digits for an 8-wide field, and 0.8 * 2 = 1.6 duplicates,
  // which rounded to 2 would leave no first row.
  const TableShape bad[] = {{10, 1.0, 0.0, {}}, {10, -0.1, 0.0, {}}, {10, 0.0, 1.5, {}},
                            {10, 0.0, 0.0, 9}, {10, 0.0, 0.0, 100000000}, {2, 0.8, 0.0, {}}};
  for (const TableShape& table : bad) {
    VelmorShape shape;
    shape.address = table;
    EXPECT_THROW(generate_velmor_directory(directory_, shape), std::invalid_argument);
  }
}

TEST_F(GeneratorTest, ReferenceScanReportsEveryPairOfEachRun) {
  VelmorShape shape;
  shape.address = {3000, 0.02, 0.05, {}};
  shape.group = {500, 0.1, 0.0, {}};
  generate_velmor_directory(directory_, shape);

  const Decoded decoded = decode(directory_ / "address.dbf");
  // Builds the expected report from the raw bytes, independently of the scan. The map orders the
  // runs by number, and pushing records in file order keeps each run ascending by record number.
  std::map<std::int64_t, std::vector<std::uint32_t>> records_of;
  for (std::uint32_t n = 1; n <= decoded.records; ++n) records_of[decoded.number(n, "number")].push_back(n);
  std::string expected;
  for (const auto& [number, records] : records_of) {
    for (std::size_t a = 0; a < records.size(); ++a) {
      // Each run reports every pair once, the lower record first: records 4, 9 and 12 give 4-9,
      // 4-12 and 9-12.
      for (std::size_t b = a + 1; b < records.size(); ++b) {
        const auto name = [&](std::uint32_t n) {
          std::string text(reinterpret_cast<const char*>(decoded.record(n) + 81), 40);
          // For an all-blank name find_last_not_of returns npos, and npos + 1 wraps to 0, giving
          // an empty name.
          return text.substr(0, text.find_last_not_of(' ') + 1);
        };
        expected += "Duplicate: " + name(records[a]) + ", " + name(records[b]) + "\n";
      }
    }
  }
  // Without this the comparison could pass with nothing to report on either side.
  ASSERT_FALSE(expected.empty());

  const TableFile table(directory_ / "address.dbf");
  std::vector<NumberedRow> rows = table.read_numbers(table.field("number"));
  // All 3000 rows are expected although 5 percent are marked deleted: the scan does not skip them.
  ASSERT_EQ(rows.size(), 3000u);
  // Sorting brings equal numbers together and must give the order used for the expected text, by
  // number and then by record number.
  sort_rows(rows);
  std::string reported;
  report_duplicates(rows, table, table.field("USER_NAME"), "", reported);
  EXPECT_EQ(reported, expected);
}

TEST(ReferenceScanTest, NumbersAndNamesReadAsTheProgramReadsThem) {
  // Leading blanks and one sign are accepted and reading stops at the first other character, so a
  // fraction is cut towards zero (-12.75 gives -12). A tab is not a blank here, and text without
  // digits gives 0.
  const std::pair<std::string, std::int32_t> numbers[] = {
      {"     123", 123},  {"   -1234", -1234}, {"+7      ", 7},   {"  12.50 ", 12},
      {"1 234   ", 1},    {"\t7      ", 0},    {"********", 0},   {"        ", 0},
      {"-12.75  ", -12},  {"99999999", 99999999}};
  for (const auto& [text, value] : numbers) {
    EXPECT_EQ(parse_number(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), value) << text;
  }
  EXPECT_EQ(parse_number(reinterpret_cast<const std::uint8_t*>("12345"), 3), 123) << "stops at the width";

  // The two ends differ: tabs and blanks go from the front, but only blanks from the back, so the
  // tab after Beta stays.
  const std::pair<std::string, std::string> names[] = {
      {"  Alpha  ", "Alpha"}, {"\t Beta\t ", "Beta\t"}, {"     ", ""}, {"Gamma", "Gamma"}};
  for (const auto& [text, trimmed] : names) EXPECT_EQ(trim_blanks(text), trimmed) << text;
}

}  // namespace
}  // namespace tamsk::bench
