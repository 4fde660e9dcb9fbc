// Test helpers for index files: the smallest valid file, opening a file as a
// tree, and walking a tree into a list of pairs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "index/index_format.h"
#include "index/index_tree.h"

namespace tamsk::testing {

// The bytes of a three-page index with no records, written out literally:
// header (root at 8192), a leaf holding the end entry alone, and a root with
// one entry.
std::vector<std::uint8_t> empty_index_bytes();

// The file of records 1, 2, 3 with keys 5, 5, 7, written out literally:
// header (root at 8192), one leaf of four entries, a root of one entry.
std::vector<std::uint8_t> worked_example_bytes();

// Opens `path` through platform().files and gives it to `tree`.
void open_tree(IndexTree& tree, const std::string& path);

// The pairs of every entry in key order, from first() stepping by 1 until
// the end; the end entry is not included.
std::vector<KeyPair> walk_forward(IndexTree& tree);
// The pairs from the last record's entry stepping by -1 until the first
// entry's boundary; in descending order.
std::vector<KeyPair> walk_backward(IndexTree& tree);

}  // namespace tamsk::testing

namespace tamsk {
// Lets test failures show pairs as key/record.
void PrintTo(const KeyPair& pair, std::ostream* out);
}  // namespace tamsk
