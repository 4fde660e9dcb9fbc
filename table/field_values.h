// Conversion between the characters a field occupies in a record and the
// value the program works with (Text, Int16, Int32). The table layer hands
// over exactly the field's bytes; no conversion looks beyond them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/declarations.h"

namespace tamsk {

// Reads a number from `width` field characters: leading blanks, an optional
// "0" (with "x" after it for base 16, lower-case digits only), an optional
// sign, then digits up to the first non-digit, modulo 2^32. No digit gives 0.
std::int32_t parse_field_number(const std::uint8_t* chars, int width);

// parse_field_number of `count` fields of `width` characters, the first at
// `first` and each next one `stride` bytes after the one before, into
// keys[0 .. count): the number field of records lying one after another.
void parse_field_numbers(const std::uint8_t* first, std::size_t stride, int width, std::uint32_t count,
                         std::int32_t* keys);

// Writes `value` right-justified in decimal, blanks on the left, "-" for a
// negative value, into exactly `width` characters. Returns false, leaving
// `chars` untouched, when the text would be longer than `width`.
bool format_field_number(std::int32_t value, int width, std::uint8_t* chars);

// True when `value` is a number that value_to_field stores into a numeric
// field of `width` characters without 297: a 32-bit value whose text fits.
bool number_fits(std::int64_t value, int width);

// Sets the field's current value from its `field.width` characters: Text
// keeps every character up to the first NUL (trailing blanks included),
// Int16 keeps the low 16 bits of the parsed number, Int32 the whole number.
void field_to_value(FieldDef& field, const std::uint8_t* chars);

// Stores the field's current value into its `field.width` characters: Text is
// cut to the width and padded with blanks; a number that does not fit is
// run-time error 297 and the characters stay as they were.
void value_to_field(const FieldDef& field, std::uint8_t* chars);

}  // namespace tamsk
