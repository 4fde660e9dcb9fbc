// The radix sort of collected keys: see index_sort.h.
#include "index/index_sort.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace tamsk {
namespace {

// Byte digits of the key half: 256 counters and 256 places written at once
// stay in the nearest cache, which wider digits outgrow.
constexpr int kDigitBits = 8;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr int kKeyShift = 32;
// From this many keys on, the sort goes by the highest digit first and then
// sorts each of its buckets by the digits below, one bucket at a time while
// it is in the nearest caches; fewer are sorted lowest digit first.
constexpr std::size_t kBucketFirstKeys = std::size_t{1} << 16;

using Counts = std::array<std::size_t, kBuckets>;

// A key as the high half of its packed pair holds it (index_sort.h).
inline std::uint32_t ordered(std::int32_t key) { return static_cast<std::uint32_t>(key) ^ 0x80000000u; }

inline std::size_t digit_of(std::uint32_t key, int shift) { return (key >> shift) & (kBuckets - 1); }

// The place of each bucket's first value, from the bucket sizes.
void starts_from_sizes(std::size_t* count) {
  std::size_t start = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
}

// Counts the `Digits` digits at `shifts` (within the key half) of every
// packed value in one read.
template <int Digits>
void count_digits(const std::uint64_t* values, std::size_t n, const int* shifts, Counts* counts) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto key = static_cast<std::uint32_t>(values[i] >> kKeyShift);
    for (int d = 0; d < Digits; ++d) ++counts[d][digit_of(key, shifts[d])];
  }
}

void count_digits(const std::uint64_t* values, std::size_t n, const int* shifts, int digits, Counts* counts) {
  for (int d = 0; d < digits; ++d) counts[d].fill(0);
  switch (digits) {
    case 0: break;
    case 1: count_digits<1>(values, n, shifts, counts); break;
    case 2: count_digits<2>(values, n, shifts, counts); break;
    default: count_digits<3>(values, n, shifts, counts); break;
  }
}

// Moves packed values[0 .. n) to `to` in the order of the digit at `shift`,
// each bucket's values in their order; `count` holds the bucket sizes and
// is used up.
void scatter(const std::uint64_t* values, std::uint64_t* to, std::size_t n, int shift, std::size_t* count) {
  starts_from_sizes(count);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t value = values[i];
    to[count[digit_of(static_cast<std::uint32_t>(value >> kKeyShift), shift)]++] = value;
  }
}

// Packs keys[i] with record number first_record + i into `to`, in the order
// of the digit at `shift` (none: in the keys' order); `count` holds the
// bucket sizes and is used up.
void pack_in_order(const std::int32_t* keys, std::size_t n, std::uint32_t first_record, int shift, std::size_t* count,
                   std::uint64_t* to) {
  if (count == nullptr) {
    for (std::size_t i = 0; i < n; ++i) to[i] = pack_pair(KeyPair{keys[i], first_record + static_cast<std::uint32_t>(i)});
    return;
  }
  starts_from_sizes(count);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t key = ordered(keys[i]);
    to[count[digit_of(key, shift)]++] = (std::uint64_t{key} << kKeyShift) | (first_record + static_cast<std::uint32_t>(i));
  }
}

// Sorts packed values[0 .. n) by the `digits` digits at `shifts` (lowest
// first), moving them between `values` and `other` once a digit; true when
// they end in `other`.
bool sort_lowest_first(std::uint64_t* values, std::uint64_t* other, std::size_t n, const int* shifts, int digits) {
  Counts counts[3];
  count_digits(values, n, shifts, digits, counts);
  for (int d = 0; d < digits; ++d) {
    scatter(values, other, n, shifts[d], counts[d].data());
    std::swap(values, other);
  }
  return digits % 2 == 1;
}

}  // namespace

std::uint64_t* sort_collected_keys(const std::int32_t* keys, std::size_t count, std::uint32_t first_record,
                                   bool end_pair, std::uint64_t* scratch, std::uint64_t* other) {
  // The key bits in which some keys differ: only the digits holding one are
  // counted and sorted by. A digit that every key shares would leave the
  // order as it is, and counting it would add one to the same counter for
  // every key, each addition waiting for the one before. The end pair is
  // greater than every pair: it goes behind them, out of the reckoning.
  std::uint32_t any = 0;
  std::uint32_t all = ~std::uint32_t{0};
  for (std::size_t i = 0; i < count; ++i) {
    any |= ordered(keys[i]);
    all &= ordered(keys[i]);
  }
  const std::uint32_t differing = count < 2 ? 0 : any ^ all;
  std::uint64_t* sorted = scratch;
  if (differing == 0) {
    pack_in_order(keys, count, first_record, 0, nullptr, scratch);
  } else {
    // Digits from the lowest differing bit up, the highest one ending at the
    // highest differing bit (it may share bits with the one below).
    const int lowest = std::countr_zero(differing);
    const int highest = 31 - std::countl_zero(differing);
    const int digits = (highest - lowest) / kDigitBits + 1;
    int shifts[4];
    for (int d = 0; d < digits; ++d) shifts[d] = lowest + d * kDigitBits;
    shifts[digits - 1] = highest + 1 < kDigitBits ? 0 : highest + 1 - kDigitBits;
    const int top = shifts[digits - 1];
    Counts sizes;
    sizes.fill(0);
    if (digits == 1 || count < kBucketFirstKeys) {
      // Lowest digit first: the first move packs the keys into scratch, the
      // others go between scratch and `other`, where the keys are used up.
      for (std::size_t i = 0; i < count; ++i) ++sizes[digit_of(ordered(keys[i]), shifts[0])];
      pack_in_order(keys, count, first_record, shifts[0], sizes.data(), scratch);
      if (sort_lowest_first(scratch, other, count, shifts + 1, digits - 1)) sorted = other;
    } else {
      // The highest digit first, packed into scratch; then each of its
      // buckets by the digits below, through the start of `other` (the
      // keys are used up by then), back into its place in scratch.
      for (std::size_t i = 0; i < count; ++i) ++sizes[digit_of(ordered(keys[i]), top)];
      Counts starts = sizes;
      pack_in_order(keys, count, first_record, top, starts.data(), scratch);
      std::size_t start = 0;
      for (std::size_t b = 0; b < kBuckets; ++b) {
        const std::size_t size = sizes[b];
        if (size > 1 && sort_lowest_first(scratch + start, other, size, shifts, digits - 1)) {
          std::memcpy(scratch + start, other, size * sizeof(std::uint64_t));
        }
        start += size;
      }
    }
  }
  if (end_pair) sorted[count] = pack_pair(kEndPair);
  return sorted;
}

}  // namespace tamsk
