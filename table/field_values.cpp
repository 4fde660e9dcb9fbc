// Field characters to values and back, for the three value kinds.
#include "table/field_values.h"

#include <bit>
#include <cstring>

#include "console/run_time_error.h"

namespace tamsk {

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;

// The eight characters of a field of width 8 read at once: blanks, then
// digits up to the field's end, at least one, the usual form of a number
// written right-justified; its value is those digits' decimal number,
// leading zeros and all, as the general form reads them. Returns false for
// any other form.
// Inlined into the loops over many fields, where it is most of the work.
[[gnu::always_inline]] inline bool parse_eight_digits_form(const std::uint8_t* chars, std::uint32_t* value) {
  // The first character in the lowest byte.
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, chars, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{chars[i]} << (8 * i);
  }
  // A high bit in each byte that is a blank, and in each that is a digit
  // (0x30 to 0x39, its own high bit clear); adding to 7 bits never carries
  // into the next byte.
  const std::uint64_t other = word ^ (kEachByte * ' ');
  const std::uint64_t blanks = ~(((other & kLowBits) + kLowBits) | other) & kHighBits;
  const std::uint64_t low = word & kLowBits;
  const std::uint64_t at_least_0 = (low + kEachByte * (0x80 - '0')) & kHighBits;
  const std::uint64_t above_9 = (low + kEachByte * (0x80 - '9' - 1)) & kHighBits;
  const std::uint64_t digits = at_least_0 & ~above_9 & ~word & kHighBits;
  // Every character a blank or a digit, a digit among them, and every blank
  // in front of (below) every digit.
  if ((blanks | digits) != kHighBits || digits == 0 || blanks >= (digits & (0 - digits))) return false;
  // A blank's low four bits are zero, a digit's its value: the eight digits
  // with zeros in front, combined in pairs, fours and the whole (the first
  // character is the highest digit).
  std::uint64_t v = word & (kEachByte * 0x0F);
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

// The general form, character by character: any width, any form.
std::int32_t parse_other_forms(const std::uint8_t* chars, int width) {
  int at = 0;
  while (at < width && chars[at] == ' ') ++at;
  // The usual form, a first digit 1 to 9 after the blanks, read straight on:
  // no base prefix and no sign can follow it.
  if (at < width && chars[at] >= '1' && chars[at] <= '9') {
    std::uint32_t value = chars[at++] - '0';
    for (; at < width; ++at) {
      const std::uint32_t digit = chars[at] - std::uint32_t{'0'};
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    return static_cast<std::int32_t>(value);
  }
  std::uint32_t base = 10;
  if (at < width && chars[at] == '0') {
    ++at;
    if (at < width && chars[at] == 'x') {
      ++at;
      base = 16;
    }
  }
  bool negative = false;
  if (at < width && chars[at] == '+') {
    ++at;
  } else if (at < width && chars[at] == '-') {
    ++at;
    negative = true;
  }
  std::uint32_t value = 0;
  bool any_digit = false;
  for (; at < width; ++at) {
    const std::uint8_t c = chars[at];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value * base + digit;
    any_digit = true;
  }
  if (!any_digit) return 0;
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t parse_field_number(const std::uint8_t* chars, int width) {
  if (width == 8) {
    std::uint32_t value = 0;
    if (parse_eight_digits_form(chars, &value)) return static_cast<std::int32_t>(value);
  }
  return parse_other_forms(chars, width);
}

void parse_field_numbers(const std::uint8_t* first, std::size_t stride, int width, std::uint32_t count,
                         std::int32_t* keys) {
  // The usual form read in the loop itself: no call per field.
  if (width == 8) {
    for (std::uint32_t i = 0; i < count; ++i, first += stride) {
      std::uint32_t value = 0;
      keys[i] = parse_eight_digits_form(first, &value) ? static_cast<std::int32_t>(value)
                                                        : parse_other_forms(first, width);
    }
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i, first += stride) keys[i] = parse_other_forms(first, width);
}

bool format_field_number(std::int32_t value, int width, std::uint8_t* chars) {
  const bool negative = value < 0;
  std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int length = count + (negative ? 1 : 0);
  if (length > width) return false;
  int at = 0;
  while (at < width - length) chars[at++] = ' ';
  if (negative) chars[at++] = '-';
  while (count > 0) chars[at++] = static_cast<std::uint8_t>(digits[--count]);
  return true;
}

bool number_fits(std::int64_t value, int width) {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  std::uint8_t chars[255];
  return width >= 1 && width <= 255 && format_field_number(static_cast<std::int32_t>(value), width, chars);
}

void field_to_value(FieldDef& field, const std::uint8_t* chars) {
  switch (field.kind) {
    case ValueKind::kText: {
      const void* nul = std::memchr(chars, 0, static_cast<std::size_t>(field.width));
      const std::size_t length = nul != nullptr
                                     ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - chars)
                                     : static_cast<std::size_t>(field.width);
      field.text.assign(reinterpret_cast<const char*>(chars), length);
      break;
    }
    case ValueKind::kInt16:
      field.number = static_cast<std::int16_t>(parse_field_number(chars, field.width));
      break;
    case ValueKind::kInt32:
      field.number = parse_field_number(chars, field.width);
      break;
  }
}

void value_to_field(const FieldDef& field, std::uint8_t* chars) {
  if (field.kind != ValueKind::kText) {
    if (!format_field_number(field.number, field.width, chars)) {
      run_time_error(err::kFieldOverflow);
    }
    return;
  }
  // The value ends at its terminator; a NUL held inside the string ends it too.
  const std::size_t held = std::strlen(field.text.c_str());
  const std::size_t width = static_cast<std::size_t>(field.width);
  const std::size_t copied = held < width ? held : width;
  std::memcpy(chars, field.text.data(), copied);
  std::memset(chars + copied, ' ', width - copied);
}

}  // namespace tamsk
