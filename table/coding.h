// Little-endian encoding and decoding of fixed-width integers: the one place
// where the byte order of the table and index files is written down.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tamsk {

inline void encode_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// On a little-endian machine the four bytes are the value's own, copied in
// one store: the loops that write entries and records by the million need
// that, and the compiler does not always see it in the byte form.
inline void encode_u32(std::uint8_t* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, sizeof value);
  } else {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
  }
}

inline void encode_i32(std::uint8_t* at, std::int32_t value) {
  encode_u32(at, static_cast<std::uint32_t>(value));
}

inline std::uint16_t decode_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t decode_u32(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  } else {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
  }
}

inline std::int32_t decode_i32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(decode_u32(at));
}

}  // namespace tamsk
