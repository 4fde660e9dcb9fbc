// The sort of the index build: (key, record number) pairs packed into one
// unsigned 64-bit value each, so that the order of the values is index order
// (key as a signed 32-bit integer, then record number as an unsigned one).
// The build (index_build.cpp) collects, sorts and unpacks them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index_format.h"

namespace tamsk {

// The key with its sign bit flipped in the high half, the record number in
// the low half: unsigned order of the values is the order of the pairs. The
// end pair packs to the greatest value, 2^64 - 1.
inline constexpr std::uint64_t pack_pair(KeyPair pair) {
  return (std::uint64_t{static_cast<std::uint32_t>(pair.key) ^ 0x80000000u} << 32) | pair.record;
}

inline constexpr KeyPair unpack_pair(std::uint64_t value) {
  return KeyPair{static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32) ^ 0x80000000u),
                 static_cast<std::uint32_t>(value)};
}

// Sorts values[0 .. n) by their high half (the key), stably, with a radix
// sort in byte digits over the key bits in which the values differ (a last
// value of key 0x7FFFFFFF, the end pair, left out of that reckoning), using
// `scratch` (room for n values). Values collected in ascending record number
// therefore come out in index order. From 65,536 values on the highest digit
// goes first and each of its buckets is then sorted by the digits below
// while it is in the nearest caches. Returns the array that holds the
// result: `values` or `scratch`.
std::uint64_t* sort_packed_pairs(std::uint64_t* values, std::uint64_t* scratch, std::size_t n);

}  // namespace tamsk
