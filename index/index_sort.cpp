// The radix sort of packed pairs: see index_sort.h.
#include "index/index_sort.h"

#include <array>
#include <utility>

namespace tamsk {
namespace {

// Byte digits of the key half: 256 counters and 256 places written at once
// stay in the nearest cache, which wider digits outgrow.
constexpr int kDigitBits = 8;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr int kKeyDigits = 4;
constexpr int kKeyShift = 32;

using Counts = std::array<std::size_t, kBuckets>;

// Counts the `Digits` digits at `shifts` of every value in one read.
template <int Digits>
void count_digits(const std::uint64_t* values, std::size_t n, const int* shifts, Counts* counts) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t value = values[i];
    for (int d = 0; d < Digits; ++d) ++counts[d][(value >> shifts[d]) & (kBuckets - 1)];
  }
}

}  // namespace

std::uint64_t* sort_packed_pairs(std::uint64_t* values, std::uint64_t* scratch, std::size_t n) {
  if (n < 2) return values;
  // The key bits in which some values differ: only the digits holding one
  // are counted and sorted by. A digit that every value shares would leave
  // the order as it is, and counting it would add one to the same counter
  // for every value, each addition waiting for the one before.
  std::uint32_t any = 0;
  std::uint32_t all = ~std::uint32_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    const auto key = static_cast<std::uint32_t>(values[i] >> kKeyShift);
    any |= key;
    all &= key;
  }
  const std::uint32_t differing = any ^ all;
  int shifts[kKeyDigits];
  int digits = 0;
  for (int d = 0; d < kKeyDigits; ++d) {
    if (((differing >> (d * kDigitBits)) & (kBuckets - 1)) != 0) shifts[digits++] = kKeyShift + d * kDigitBits;
  }
  Counts counts[kKeyDigits] = {};
  switch (digits) {
    case 0: return values;
    case 1: count_digits<1>(values, n, shifts, counts); break;
    case 2: count_digits<2>(values, n, shifts, counts); break;
    case 3: count_digits<3>(values, n, shifts, counts); break;
    default: count_digits<4>(values, n, shifts, counts); break;
  }
  for (int d = 0; d < digits; ++d) {
    std::size_t* count = counts[d].data();
    std::size_t start = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
    const int shift = shifts[d];
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t value = values[i];
      scratch[count[(value >> shift) & (kBuckets - 1)]++] = value;
    }
    std::swap(values, scratch);
  }
  return values;
}

}  // namespace tamsk
