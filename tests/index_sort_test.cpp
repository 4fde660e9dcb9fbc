// The index build's radix sort of collected keys, against the standard
// library's stable sort of the (key, record number) pairs by key.
#include "index/index_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tamsk {
namespace {

struct SortCase {
  const char* name;
  std::vector<std::int32_t> keys;  // in record order
};

std::vector<std::int32_t> random_keys(std::size_t n, std::int32_t low, std::int32_t high, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int32_t> pick(low, high);
  std::vector<std::int32_t> keys(n);
  for (std::int32_t& key : keys) key = pick(random);
  return keys;
}

// The pairs as the sort must leave them: by key, equal keys in record
// order, the end pair last when asked for.
std::vector<std::uint64_t> expected_pairs(const std::vector<std::int32_t>& keys, std::uint32_t first, bool end_pair) {
  std::vector<KeyPair> pairs;
  for (std::size_t i = 0; i < keys.size(); ++i) pairs.push_back({keys[i], first + static_cast<std::uint32_t>(i)});
  std::stable_sort(pairs.begin(), pairs.end(), [](KeyPair a, KeyPair b) { return a.key < b.key; });
  std::vector<std::uint64_t> packed;
  for (const KeyPair& pair : pairs) packed.push_back(pack_pair(pair));
  if (end_pair) packed.push_back(pack_pair(kEndPair));
  return packed;
}

// Sorts as the build does: the keys at the start of `other`.
std::vector<std::uint64_t> sorted_pairs(const std::vector<std::int32_t>& keys, std::uint32_t first, bool end_pair) {
  std::vector<std::uint64_t> other(keys.size() + 1);
  std::vector<std::uint64_t> scratch(keys.size() + 1);
  if (!keys.empty()) std::memcpy(other.data(), keys.data(), keys.size() * sizeof(std::int32_t));
  const std::uint64_t* sorted = sort_collected_keys(reinterpret_cast<const std::int32_t*>(other.data()), keys.size(),
                                                    first, end_pair, scratch.data(), other.data());
  EXPECT_TRUE(sorted == scratch.data() || sorted == other.data());
  return std::vector<std::uint64_t>(sorted, sorted + keys.size() + (end_pair ? 1 : 0));
}

TEST(IndexSort, OrdersByKeyAndKeepsTheRecordOrderOfEqualKeys) {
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
      // Enough keys for the sort by the highest digit first, then each of
      // its buckets by the digits below.
      {"many, three bytes differ", random_keys(100000, 1, 10000000, 5)},
      {"many, two bytes differ", random_keys(100000, 0, 0xFFFF, 6)},
      {"many, one byte differs", random_keys(100000, 0x1200, 0x12FF, 7)},
      {"many, a byte and a bit", random_keys(100000, 0, 0x1FF, 8)},
      {"many, signed wide range", random_keys(100000, INT32_MIN, 0x7FFFFFFF, 9)},
      {"many, all equal", std::vector<std::int32_t>(70000, -3)},
      {"many, nearly all in one bucket", [] {
         std::vector<std::int32_t> keys = random_keys(100000, 5000, 5100, 10);
         for (std::size_t i = 0; i < keys.size(); i += 1000) keys[i] = 0x7FFE0000 + static_cast<std::int32_t>(i);
         return keys;
       }()},
      {"many, the greatest key among them", [] {
         std::vector<std::int32_t> keys = random_keys(100000, 1, 100000, 11);
         keys[500] = 0x7FFFFFFF;
         keys.back() = 0x7FFFFFFF;
         return keys;
       }()},
  };
  for (const SortCase& c : cases) {
    for (const bool end_pair : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (end_pair ? ", with the end pair" : ""));
      const std::uint32_t first = 7;
      EXPECT_EQ(sorted_pairs(c.keys, first, end_pair), expected_pairs(c.keys, first, end_pair));
    }
  }
}

TEST(IndexSort, RecordNumbersCountFromTheFirstCollectedOne) {
  // A run that begins deep in a large table: its record numbers from there,
  // up to the last record number a table can have.
  const std::vector<std::int32_t> keys = random_keys(3000, -5, 5, 12);
  const std::uint32_t first = 0xFFFFFFFEu - 3000;
  const std::vector<std::uint64_t> sorted = sorted_pairs(keys, first, true);
  EXPECT_EQ(sorted, expected_pairs(keys, first, true));
  EXPECT_EQ(unpack_pair(sorted[sorted.size() - 2]).key, 5);
}

}  // namespace
}  // namespace tamsk
