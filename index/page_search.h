// The search inside one page of the tree (index_tree.h): the place of a
// (key, record number) pair among a page's entries, by binary search.
#pragma once

#include <cstdint>

#include "index/index_format.h"

namespace tamsk {

// A pair as one number of the same order: the key with its sign bit flipped,
// above the record number.
inline std::uint64_t order_of(KeyPair pair) {
  return (std::uint64_t{static_cast<std::uint32_t>(pair.key) ^ 0x80000000u} << 32) | pair.record;
}

// The first entry whose pair is not smaller than `pair`, 1 to count + 1, by
// binary search: the middle entry of the range left is compared, and an
// equal one ends the search there. On a page out of order the result is
// still the one those compares lead to. REQUIRES: the page is well formed.
inline std::uint32_t search_page(const PageView& page, KeyPair pair) {
  const std::uint64_t target = order_of(pair);
  std::uint32_t lo = 0;
  std::uint32_t hi = page.count() + 1u;
  while (hi - lo > 1) {
    const std::uint32_t mid = (lo + hi) / 2;
    const std::uint64_t at = order_of(page.pair_of(mid));
    if (at == target) return mid;
    // The half is picked without a branch on the compare.
    const bool below = target < at;
    hi = below ? mid : hi;
    lo = below ? lo : mid;
  }
  return hi;
}

// search_page's result, for a guess that it is entry `expected` (from 1):
// the compares of the search that ends there are made first, and as their
// places follow from `expected` alone none waits for the read before it.
// When one of them goes the other way, the search is made as search_page
// makes it. REQUIRES: the page is well formed.
inline std::uint32_t search_page_expecting(const PageView& page, KeyPair pair, std::uint32_t expected) {
  const std::uint64_t target = order_of(pair);
  std::uint32_t lo = 0;
  std::uint32_t hi = page.count() + 1u;
  bool as_expected = true;
  while (hi - lo > 1) {
    const std::uint32_t mid = (lo + hi) / 2;
    const std::uint64_t at = order_of(page.pair_of(mid));
    if (mid == expected && at == target) {
      if (as_expected) return expected;
      break;
    }
    if (mid < expected) {
      as_expected &= at < target;
      lo = mid;
    } else {
      as_expected &= target < at;
      hi = mid;
    }
  }
  return as_expected && hi == expected ? expected : search_page(page, pair);
}

}  // namespace tamsk
