// The index build's radix sort of packed pairs, against the standard library's
// stable sort by key.
#include "index/index_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tamsk {
namespace {

struct SortCase {
  const char* name;
  std::vector<std::int32_t> keys;  // in the order collected
};

// The keys with record numbers in descending order, so that a sort that is
// not stable, or that orders by the record number, shows.
std::vector<std::uint64_t> collected(const std::vector<std::int32_t>& keys) {
  std::vector<std::uint64_t> values;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    values.push_back(pack_pair(KeyPair{keys[i], static_cast<std::uint32_t>(keys.size() - i)}));
  }
  return values;
}

std::vector<std::int32_t> random_keys(std::size_t n, std::int32_t low, std::int32_t high, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int32_t> pick(low, high);
  std::vector<std::int32_t> keys(n);
  for (std::int32_t& key : keys) key = pick(random);
  return keys;
}

TEST(IndexSort, OrdersByKeyAndKeepsTheCollectedOrderOfEqualKeys) {
  const std::vector<SortCase> cases = {
      {"none", {}},
      {"one", {-7}},
      {"all equal", std::vector<std::int32_t>(300, 42)},
      {"signed edges", {0, -1, 0x7FFFFFFF, INT32_MIN, 1, -0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, 0}},
      {"differ in the top byte only", {0x7F000000, 0x01000000, -0x7F000000, 0x01000000}},
      {"differ in the low byte only", {5, 3, 4, 3, 5, 0, 255, 1}},
      {"small range, many equal", random_keys(5000, 0, 40, 1)},
      {"wide range", random_keys(5000, INT32_MIN, 0x7FFFFFFF, 2)},
      {"negative and positive", random_keys(5000, -70000, 70000, 3)},
      // Enough values for the sort by the highest digit first, then each of
      // its buckets by the digits below.
      {"many, three bytes differ", random_keys(100000, 1, 10000000, 5)},
      {"many, two bytes differ", random_keys(100000, 0, 0xFFFF, 6)},
      {"many, one byte differs", random_keys(100000, 0x1200, 0x12FF, 7)},
      {"many, a byte and a bit", random_keys(100000, 0, 0x1FF, 8)},
      {"many, signed wide range", random_keys(100000, INT32_MIN, 0x7FFFFFFF, 9)},
      {"many, nearly all in one bucket", [] {
         std::vector<std::int32_t> keys = random_keys(100000, 5000, 5100, 10);
         for (std::size_t i = 0; i < keys.size(); i += 1000) keys[i] = 0x7FFF0000 + static_cast<std::int32_t>(i);
         return keys;
       }()},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> values = collected(c.keys);
    std::vector<std::uint64_t> expected = values;
    std::stable_sort(expected.begin(), expected.end(), [](std::uint64_t a, std::uint64_t b) {
      return unpack_pair(a).key < unpack_pair(b).key;
    });
    std::vector<std::uint64_t> scratch(values.size());
    const std::uint64_t* sorted = sort_packed_pairs(values.data(), scratch.data(), values.size());
    ASSERT_TRUE(sorted == values.data() || sorted == scratch.data());
    EXPECT_EQ(std::vector<std::uint64_t>(sorted, sorted + values.size()), expected);
  }
}

TEST(IndexSort, PairsCollectedInRecordOrderComeOutInIndexOrder) {
  // As the build collects them: ascending record numbers, the end pair last
  // (whose key bytes no other key shares: the passes leave them out). A key
  // of 0x7FFFFFFF among the others, last or not, comes before it.
  struct Case {
    const char* name;
    std::size_t n;
    std::int32_t low;
    std::int32_t high;
    bool greatest_key_last;
  };
  for (const Case& c : {Case{"few, signed", 20000, -1000, 1000, true}, Case{"few, small positive", 20000, 1, 200, true},
                        Case{"many, positive", 200000, 1, 200000, false}, Case{"many, positive", 200000, 1, 200000, true}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int32_t> keys = random_keys(c.n, c.low, c.high, 4);
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::int32_t key = !c.greatest_key_last && i == keys.size() / 2 ? 0x7FFFFFFF : keys[i];
      values.push_back(pack_pair(KeyPair{key, static_cast<std::uint32_t>(i + 1)}));
    }
    const auto last_record = static_cast<std::uint32_t>(c.n + 1);
    if (c.greatest_key_last) values.push_back(pack_pair(KeyPair{0x7FFFFFFF, last_record}));
    values.push_back(pack_pair(kEndPair));
    std::vector<std::uint64_t> scratch(values.size());
    const std::uint64_t* sorted = sort_packed_pairs(values.data(), scratch.data(), values.size());
    std::vector<KeyPair> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) pairs.push_back(unpack_pair(sorted[i]));
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
    EXPECT_EQ(pairs.back(), kEndPair);
    EXPECT_EQ(pairs[pairs.size() - 2].key, 0x7FFFFFFF);
    if (c.greatest_key_last) {
      EXPECT_EQ(pairs[pairs.size() - 2].record, last_record);
    }
  }
}

}  // namespace
}  // namespace tamsk
