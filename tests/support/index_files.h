// Test helpers for index files: the smallest valid file, opening a file as a
// tree, walking a tree into a list of pairs, and the group table opened with
// its index as the main sequence opens it.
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

// Opens group.dbf, builds its index into `index_file` and attaches it
// (open_table, set_index_file, build_index, open_index).
void open_indexed_groups(const std::string& index_file);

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
