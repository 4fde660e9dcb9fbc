// Field characters to values and back: the number parser and formatter and
// the three value kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "table/field_values.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

// Builds a definition that belongs to no opened table; the conversions under test are given the
// characters directly.
FieldDef field_of(const char* name, int width, ValueKind kind) {
  return FieldDef{name, 'N', width, 0, kind, nullptr, 0, {}, 0};
}

// Passes the length along with the characters, so a NUL inside the string is part of the field and
// does not shorten it.
std::int32_t parse(const std::string& chars) {
  return parse_field_number(reinterpret_cast<const std::uint8_t*>(chars.data()),
                            static_cast<int>(chars.size()));
}

struct ParseCase {
  std::string chars;
  std::int32_t value;
};

TEST(ParseFieldNumber, ReadsTheDbaseFormAndItsVariants) {
  // A leading 0 is taken before the sign, so "0-5" is -5. Only a small x and small digits count
  // for base 16: "0X1F" ends after its 0 and "0x1F" after its 1. The last literal is split because
  // "\034" would be read as a single octal escape.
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

// The width alone ends the number: three characters of "12345" give 123, and three of "   7" are
// blanks and give 0, although a digit follows in memory.
TEST(ParseFieldNumber, StopsAtTheEndOfTheField) {
  const char bytes[] = "12345";
  EXPECT_EQ(parse_field_number(reinterpret_cast<const std::uint8_t*>(bytes), 3), 123);
  EXPECT_EQ(parse_field_number(reinterpret_cast<const std::uint8_t*>("   7"), 3), 0);
}

// The documented form, step by step: blanks; "0", then "x" for base 16
// (digits a to f); a sign; digits up to the first other character.
std::int32_t parse_as_documented(const std::string& chars) {
  std::size_t at = 0;
  while (at < chars.size() && chars[at] == ' ') ++at;
  std::uint32_t base = 10;
  if (at < chars.size() && chars[at] == '0') {
    // Taking the 0 here does not change a decimal value, and it lets a sign follow: "0-5" is read
    // as -5.
    ++at;
    if (at < chars.size() && chars[at] == 'x') {
      ++at;
      base = 16;
    }
  }
  bool negative = false;
  // The sign comes after the base prefix, so "0x-1f" is -31, while in "-0x1f" the digits end at
  // the x and the value is 0.
  if (at < chars.size() && (chars[at] == '+' || chars[at] == '-')) negative = chars[at++] == '-';
  std::uint32_t value = 0;
  bool any = false;
  for (; at < chars.size(); ++at, any = true) {
    const char c = chars[at];
    if (c >= '0' && c <= '9') {
      // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour: 4294967296 comes out as
      // 0.
      value = value * base + static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      value = value * base + static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      break;
    }
  }
  if (!any) return 0;
  // Negated while still unsigned, so that 2147483648 with a minus gives INT32_MIN without a signed
  // overflow.
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

TEST(ParseFieldNumber, EveryFormOfEightCharactersReadsAsDocumented) {
  // Right-justified numbers of every length, and characters that end or
  // change the usual form at each place.
  std::vector<std::string> fields;
  // Three digits, for example, give five blanks and "987".
  for (int digits = 1; digits <= 8; ++digits) {
    const std::string number = std::string("98765432").substr(0, static_cast<std::size_t>(digits));
    fields.push_back(std::string(static_cast<std::size_t>(8 - digits), ' ') + number);
  }
  const std::string alphabet = std::string(" 0123456789+-xaZ*\t\x80\xB5", 21) + std::string(1, '\0');
  std::uint32_t state = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string field(8, ' ');
    for (char& c : field) {
      // A fixed start value gives the same 20000 fields on every run, so a failure can be
      // repeated. The choice below uses the upper bits, as the low bits of such a generator repeat
      // after short periods.
      state = state * 1103515245u + 12345u;
      // Mostly blanks and digits, as numbers are written.
      const std::uint32_t pick = (state >> 16) % 40;
      // Of the 40 picks 10 give a blank and 20 a digit; the others come from the alphabet.
      c = pick < 10 ? ' ' : pick < 30 ? static_cast<char>('0' + pick % 10) : alphabet[pick % alphabet.size()];
    }
    fields.push_back(field);
  }
  for (const std::string& field : fields) {
    // Stops at the first difference, where EXPECT_EQ could print thousands.
    ASSERT_EQ(parse(field), parse_as_documented(field)) << '"' << field << '"';
  }
  // The same fields as records of 11 bytes read in one call, each field
  // followed by bytes that are no part of it.
  std::string records;
  // The 7 directly after each field would be taken as one more digit if the reader went past 8
  // characters: "98765432" would become 987654327.
  for (const std::string& field : fields) records += field + "7x9";
  std::vector<std::int32_t> keys(fields.size());
  parse_field_numbers(reinterpret_cast<const std::uint8_t*>(records.data()), 11, 8,
                      static_cast<std::uint32_t>(fields.size()), keys.data());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ASSERT_EQ(keys[i], parse_as_documented(fields[i])) << '"' << fields[i] << '"';
  }
}

// A value, the width it must fit into with its sign, and the characters expected.
struct FormatCase {
  std::int32_t value;
  int width;
  const char* chars;  // nullptr: does not fit
};

TEST(FormatFieldNumber, RightJustifiesOrRefuses) {
  // The minus sign takes a place, so in 8 characters the range is -9999999 to 99999999. INT32_MIN
  // needs 11.
  const FormatCase cases[] = {
      {0, 8, "       0"},       {-1234567, 8, "-1234567"}, {99999999, 8, "99999999"},
      {100000000, 8, nullptr},  {-10000000, 8, nullptr},   {-9999999, 8, "-9999999"},
      {9, 1, "9"},              {-5, 1, nullptr},          {10, 1, nullptr},
      {INT32_MIN, 11, "-2147483648"}, {INT32_MIN, 10, nullptr}, {-32768, 6, "-32768"},
      {42, 4, "  42"},
  };
  for (const FormatCase& c : cases) {
    std::uint8_t field[16];
    // The filler shows which bytes were written: all of them must remain when the number is
    // refused, and the one after the width must remain in either case.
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
  // The byte after the 20 of the field, set to show a write past its end.
  chars[20] = '#';
  field.text = "Ann";
  value_to_field(field, chars);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), 20), "Ann" + std::string(17, ' '));
  field_to_value(field, chars);
  // The padding is not removed on the way back, so the value has grown from 3 to 20 characters.
  EXPECT_EQ(field.text, "Ann" + std::string(17, ' '));

  // Five characters too many are cut without an error, unlike a number that does not fit.
  field.text = std::string(25, 'x');
  value_to_field(field, chars);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), 21), std::string(20, 'x') + "#");

  // A NUL ends the text when it is read, so "cd" and the blanks after it are dropped.
  const char with_nul[] = "ab\0cd               ";
  std::memcpy(chars, with_nul, 20);
  field_to_value(field, chars);
  EXPECT_EQ(field.text, "ab");
}

// 65537 is 65536 + 1, so 16 bits keep 1. 32768 has only the top bit of the 16 set and comes out as
// -32768.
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
  // The sign and the digit need two characters where the field has one. The conversion must fail
  // before it touches the old '3'.
  field.number = -5;
  EXPECT_EQ(error_number_of([&] { value_to_field(field, chars); }), err::kFieldOverflow);
  EXPECT_EQ(chars[0], '3');
  // The same field takes a number that fits right after the failure.
  field.number = 7;
  value_to_field(field, chars);
  EXPECT_EQ(chars[0], '7');
}

}  // namespace
}  // namespace tamsk::testing
