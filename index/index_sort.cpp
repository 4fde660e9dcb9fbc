// The radix sort of packed pairs: see index_sort.h.
#include "index/index_sort.h"

#include <array>
#include <utility>
#include <vector>

namespace tamsk {
namespace {

struct Digit {
  int shift;  // within the value
  int bits;
};
// Byte digits: 256 counters and 256 places written at once stay in the
// nearest cache, which wider digits outgrow.
constexpr std::array<Digit, 4> kDigits{{{32, 8}, {40, 8}, {48, 8}, {56, 8}}};
constexpr int kMostBuckets = 8;  // log2 of the largest digit's bucket count

}  // namespace

std::uint64_t* sort_packed_pairs(std::uint64_t* values, std::uint64_t* scratch, std::size_t n) {
  if (n < 2) return values;
  // One read of the values counts all three digits.
  std::vector<std::size_t> counts(kDigits.size() << kMostBuckets, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t value = values[i];
    for (std::size_t d = 0; d < kDigits.size(); ++d) {
      const auto digit = static_cast<std::size_t>(value >> kDigits[d].shift) & ((std::size_t{1} << kDigits[d].bits) - 1);
      ++counts[(d << kMostBuckets) + digit];
    }
  }
  for (std::size_t d = 0; d < kDigits.size(); ++d) {
    std::size_t* count = counts.data() + (d << kMostBuckets);
    const std::size_t buckets = std::size_t{1} << kDigits[d].bits;
    // A digit that every value shares leaves the order as it is.
    bool one_digit = false;
    for (std::size_t b = 0; b < buckets && !one_digit; ++b) one_digit = count[b] == n;
    if (one_digit) continue;
    std::size_t start = 0;
    for (std::size_t b = 0; b < buckets; ++b) start += std::exchange(count[b], start);
    const int shift = kDigits[d].shift;
    const std::uint64_t mask = buckets - 1;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t value = values[i];
      scratch[count[(value >> shift) & mask]++] = value;
    }
    std::swap(values, scratch);
  }
  return values;
}

}  // namespace tamsk
