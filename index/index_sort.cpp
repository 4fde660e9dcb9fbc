// The radix sort of packed pairs: see index_sort.h.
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
// From this many values on, the sort goes by the highest digit first and
// then sorts each of its buckets by the digits below, one bucket at a time
// while it is in the nearest caches; fewer are sorted lowest digit first.
constexpr std::size_t kBucketFirstValues = std::size_t{1} << 16;

using Counts = std::array<std::size_t, kBuckets>;

// Counts the `Digits` digits at `shifts` of every value in one read.
template <int Digits>
void count_digits(const std::uint64_t* values, std::size_t n, const int* shifts, Counts* counts) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t value = values[i];
    for (int d = 0; d < Digits; ++d) ++counts[d][(value >> shifts[d]) & (kBuckets - 1)];
  }
}

void count_digits(const std::uint64_t* values, std::size_t n, const int* shifts, int digits, Counts* counts) {
  for (int d = 0; d < digits; ++d) counts[d].fill(0);
  switch (digits) {
    case 1: count_digits<1>(values, n, shifts, counts); break;
    case 2: count_digits<2>(values, n, shifts, counts); break;
    case 3: count_digits<3>(values, n, shifts, counts); break;
    default: count_digits<4>(values, n, shifts, counts); break;
  }
}

// Moves values[0 .. n) to `to` in the order of the digit at `shift`, each
// bucket's values in their order; `count` holds the bucket sizes and is
// used up.
void scatter(const std::uint64_t* values, std::uint64_t* to, std::size_t n, int shift, std::size_t* count) {
  std::size_t start = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t value = values[i];
    to[count[(value >> shift) & (kBuckets - 1)]++] = value;
  }
}

// Sorts values[0 .. n) by the `digits` digits at `shifts` (lowest first),
// moving them between `values` and `other` once a digit; true when they end
// in `other` (an odd number of digits).
bool sort_lowest_first(std::uint64_t* values, std::uint64_t* other, std::size_t n, const int* shifts, int digits) {
  Counts counts[4];
  count_digits(values, n, shifts, digits, counts);
  for (int d = 0; d < digits; ++d) {
    scatter(values, other, n, shifts[d], counts[d].data());
    std::swap(values, other);
  }
  return digits % 2 == 1;
}

}  // namespace

std::uint64_t* sort_packed_pairs(std::uint64_t* values, std::uint64_t* scratch, std::size_t n) {
  if (n < 2) return values;
  // The key bits in which some values differ: only the digits holding one
  // are counted and sorted by. A digit that every value shares would leave
  // the order as it is, and counting it would add one to the same counter
  // for every value, each addition waiting for the one before.
  // A last value of the greatest key (the build's end pair) is in the last
  // bucket of every pass, behind every value there: it stays last whatever
  // digits are left out, so its bits do not count.
  const std::size_t counted = (values[n - 1] >> kKeyShift) == 0xFFFFFFFFu ? n - 1 : n;
  std::uint32_t any = 0;
  std::uint32_t all = ~std::uint32_t{0};
  for (std::size_t i = 0; i < counted; ++i) {
    const auto key = static_cast<std::uint32_t>(values[i] >> kKeyShift);
    any |= key;
    all &= key;
  }
  const std::uint32_t differing = any ^ all;
  if (differing == 0) return values;
  // Digits from the lowest differing bit up, the last one ending at the
  // highest.
  const int lowest = std::countr_zero(differing);
  const int highest = 31 - std::countl_zero(differing);
  const int digits = (highest - lowest) / kDigitBits + 1;
  int shifts[4];
  for (int d = 0; d < digits; ++d) shifts[d] = kKeyShift + lowest + d * kDigitBits;
  shifts[digits - 1] = kKeyShift + highest + 1 - kDigitBits < kKeyShift ? kKeyShift : kKeyShift + highest + 1 - kDigitBits;
  if (digits == 1 || n < kBucketFirstValues) {
    return sort_lowest_first(values, scratch, n, shifts, digits) ? scratch : values;
  }
  // The highest digit first, into scratch; then each of its buckets by the
  // digits below, between its place in scratch and the same place in
  // values, which the first move left free. Every bucket ends in the same
  // array: after an odd number of lower digits in values.
  Counts top;
  count_digits(values, n, &shifts[digits - 1], 1, &top);
  Counts sizes = top;
  scatter(values, scratch, n, shifts[digits - 1], top.data());
  const int lower = digits - 1;
  const bool in_values = lower % 2 == 1;
  std::size_t start = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    const std::size_t size = sizes[b];
    if (size == 1 && in_values) values[start] = scratch[start];
    if (size > 1) sort_lowest_first(scratch + start, values + start, size, shifts, lower);
    start += size;
  }
  return in_values ? values : scratch;
}

}  // namespace tamsk
