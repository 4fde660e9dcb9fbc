// The sort of the index build: (key, record number) pairs packed into one
// unsigned 64-bit value each, so that the order of the values is index order
// (key as a signed 32-bit integer, then record number as an unsigned one).
// The build (index_build.cpp) collects the keys, sorts them into packed
// pairs and unpacks those.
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

// Encodes the leaf entries (index_format.h) of the packed pairs
// sorted[0 .. n) one after another from `at` on.
inline void encode_leaf_entries(const std::uint64_t* sorted, std::size_t n, std::uint8_t* at) {
  for (std::size_t i = 0; i < n; ++i, at += kEntrySize) encode_entry(at, leaf_entry(unpack_pair(sorted[i])));
}

// Sorts the pairs (keys[i], first_record + i), i in [0, count), the keys of
// records collected in record order, into index order, packed, with the end
// pair behind them when `end_pair`. A radix sort in byte digits over the key
// bits in which the keys differ; from 65,536 keys on the highest digit goes
// first and each of its buckets is then sorted by the digits below while it
// is in the nearest caches. `keys` lies at the start of `other`, and is used
// up: the sort moves values between `scratch` and `other`, each with room
// for count + 1 values. Returns the array that holds the result: `scratch`
// or `other`.
std::uint64_t* sort_collected_keys(const std::int32_t* keys, std::size_t count, std::uint32_t first_record,
                                   bool end_pair, std::uint64_t* scratch, std::uint64_t* other);

}  // namespace tamsk
