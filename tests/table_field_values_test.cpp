// Field characters to values and back: the number parser and formatter and
// the three value kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/run_time_error.h"
#include "table/field_values.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

FieldDef field_of(const char* name, int width, ValueKind kind) {
  return FieldDef{name, 'N', width, 0, kind, nullptr, 0, {}, 0};
}

std::int32_t parse(const std::string& chars) {
  return parse_field_number(reinterpret_cast<const std::uint8_t*>(chars.data()),
                            static_cast<int>(chars.size()));
}

struct ParseCase {
  std::string chars;
  std::int32_t value;
};

TEST(ParseFieldNumber, ReadsTheDbaseFormAndItsVariants) {
  const ParseCase cases[] = {
      {"        ", 0},
      {"********", 0},
      {"   -1234", -1234},
      {"  12.50 ", 12},
      {"-12.75", -12},
      {"1 234", 1},
      {"0x1f", 31},
      {"0X1F", 0},
      {"0x1F", 1},
      {"+7", 7},
      {"\t7", 0},
      {"0-5", -5},
      {"00012", 12},
      {"0", 0},
      {"-", 0},
      {"0x", 0},
      {"99999999", 99999999},
      {"4294967295", -1},    // kept modulo 2^32
      {"4294967296", 0},
      {"-2147483648", INT32_MIN},
      {std::string("12\0" "34", 5), 12},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(parse(c.chars), c.value) << '"' << c.chars << '"';
}

TEST(ParseFieldNumber, StopsAtTheEndOfTheField) {
  const char bytes[] = "12345";
  EXPECT_EQ(parse_field_number(reinterpret_cast<const std::uint8_t*>(bytes), 3), 123);
  EXPECT_EQ(parse_field_number(reinterpret_cast<const std::uint8_t*>("   7"), 3), 0);
}

struct FormatCase {
  std::int32_t value;
  int width;
  const char* chars;  // nullptr: does not fit
};

TEST(FormatFieldNumber, RightJustifiesOrRefuses) {
  const FormatCase cases[] = {
      {0, 8, "       0"},       {-1234567, 8, "-1234567"}, {99999999, 8, "99999999"},
      {100000000, 8, nullptr},  {-10000000, 8, nullptr},   {-9999999, 8, "-9999999"},
      {9, 1, "9"},              {-5, 1, nullptr},          {10, 1, nullptr},
      {INT32_MIN, 11, "-2147483648"}, {INT32_MIN, 10, nullptr}, {-32768, 6, "-32768"},
      {42, 4, "  42"},
  };
  for (const FormatCase& c : cases) {
    std::uint8_t field[16];
    std::memset(field, '#', sizeof field);
    const bool fits = format_field_number(c.value, c.width, field);
    EXPECT_EQ(fits, c.chars != nullptr) << c.value << " in " << c.width;
    if (c.chars != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(field), c.width), c.chars);
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(field), c.width), std::string(c.width, '#'));
    }
    EXPECT_EQ(field[c.width], '#') << "no byte beyond the width";
  }
}

class ValueConversion : public ProcessTest {};

TEST_F(ValueConversion, TextIsPaddedCutAndReadBackWhole) {
  FieldDef field = field_of("name", 20, ValueKind::kText);
  std::uint8_t chars[21];
  chars[20] = '#';
  field.text = "Ann";
  value_to_field(field, chars);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), 20), "Ann" + std::string(17, ' '));
  field_to_value(field, chars);
  EXPECT_EQ(field.text, "Ann" + std::string(17, ' '));

  field.text = std::string(25, 'x');
  value_to_field(field, chars);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), 21), std::string(20, 'x') + "#");

  const char with_nul[] = "ab\0cd               ";
  std::memcpy(chars, with_nul, 20);
  field_to_value(field, chars);
  EXPECT_EQ(field.text, "ab");
}

TEST_F(ValueConversion, Int16KeepsTheLowSixteenBitsAndInt32TheWhole) {
  FieldDef small = field_of("purge_days", 8, ValueKind::kInt16);
  FieldDef large = field_of("dummy1", 8, ValueKind::kInt32);
  const auto* chars = reinterpret_cast<const std::uint8_t*>("   65537");
  field_to_value(small, chars);
  field_to_value(large, chars);
  EXPECT_EQ(small.number, 1);
  EXPECT_EQ(large.number, 65537);
  field_to_value(small, reinterpret_cast<const std::uint8_t*>("   32768"));
  EXPECT_EQ(small.number, -32768);
}

TEST_F(ValueConversion, NumberThatDoesNotFitIs297AndLeavesTheField) {
  FieldDef field = field_of("port", 1, ValueKind::kInt16);
  std::uint8_t chars[1] = {'3'};
  field.number = -5;
  EXPECT_EQ(error_number_of([&] { value_to_field(field, chars); }), err::kFieldOverflow);
  EXPECT_EQ(chars[0], '3');
  field.number = 7;
  value_to_field(field, chars);
  EXPECT_EQ(chars[0], '7');
}

}  // namespace
}  // namespace tamsk::testing
