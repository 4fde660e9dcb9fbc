/*
 * Builds expected index files byte by byte and walks an IndexTree into plain lists, so that tests
 * can compare the index code with literal values. Both byte builders start from the same header
 * and root and differ only in the leaf page they add at 4096. The helpers that open files need
 * platform().files to be in place, and each walk moves the tree's own current position.
 */
#include "tests/support/index_files.h"

#include <gtest/gtest.h>

#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"

namespace tamsk::testing {

namespace {

void put(std::vector<std::uint8_t>& file, std::size_t at, std::initializer_list<int> values) {
  // at() throws if the values run past the last page, so a wrong offset cannot write outside the
  // buffer.
  for (int v : values) file.at(at++) = static_cast<std::uint8_t>(v);
}

// Three pages of an index whose one leaf lies at 4096: the header (root at
// 8192, no free page) and the root with the leaf's one entry, every other
// byte zero. The caller puts the leaf in.
std::vector<std::uint8_t> header_and_root_over_one_leaf() {
  std::vector<std::uint8_t> file(3 * 4096, 0);
  put(file, 0, {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0, 0});
  put(file, 12, {'Q', 'T', 'R', '_', 'I', 'N', 'D', 'E', 'X', '_', '0', '1'});
  put(file, 24, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x01});
  put(file, 8192, {0x01, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put(file, 8204, {0x00, 0x10, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF});
  return file;
}

}  // namespace

std::vector<std::uint8_t> empty_index_bytes() {
  std::vector<std::uint8_t> expected = header_and_root_over_one_leaf();
  put(expected, 4096, {0x02, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put(expected, 4108, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF});
  return expected;
}

std::vector<std::uint8_t> worked_example_bytes() {
  std::vector<std::uint8_t> expected = header_and_root_over_one_leaf();
  put(expected, 4096, {0x02, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put(expected, 4108, {1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0,  //
                       2, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0,  //
                       3, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0,  //
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF});
  return expected;
}

void open_tree(IndexTree& tree, const std::string& path) {
  FileHandle file = kNoFile;
  checked_call(platform().files->open_created(path, &file));
  std::uint8_t bytes[kHeaderSize] = {};
  std::size_t got = 0;
  checked_call(platform().files->read_at(file, 0, bytes, kHeaderSize, &got));
  // A failed ASSERT leaves only this function: the caller goes on with a tree that was not opened.
  ASSERT_EQ(got, kHeaderSize);
  tree.open(file, decode_header(bytes));
}

std::vector<KeyPair> walk_forward(IndexTree& tree) {
  std::vector<KeyPair> pairs;
  tree.first();
  // An index without records stands on the end entry at once, which gives an empty list.
  for (IndexEntry entry = tree.current_entry(); entry != kEndEntry;) {
    pairs.push_back(entry.pair);
    const TreeStep step = tree.step(1);
    if (step.at_end) break;
    entry = tree.current_entry();
    // The record number that step() reports must be that of the entry it lands on; a mismatch
    // fails the test but lets the walk go on.
    EXPECT_EQ(step.record, entry.record());
  }
  return pairs;
}

std::vector<KeyPair> walk_backward(IndexTree& tree) {
  std::vector<KeyPair> pairs;
  tree.last();
  // The step comes before the first read, so the entry where last() stands is not listed itself.
  // The worked example gives 7/3, 5/2, 5/1.
  for (TreeStep step = tree.step(-1); !step.boundary; step = tree.step(-1)) {
    const IndexEntry entry = tree.current_entry();
    EXPECT_EQ(step.record, entry.record());
    pairs.push_back(entry.pair);
  }
  // The boundary step stands on the first entry, already listed (unless the
  // index holds no record at all).
  return pairs;
}

void open_indexed_groups(const std::string& index_file) {
  open_table(group_table());
  // The file name must be set before build_index, which is given no path.
  set_index_file(group_index(), index_file);
  build_index(group_table(), group_index(), 0);
  open_index(group_table(), group_index());
}

}  // namespace tamsk::testing

namespace tamsk {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of
// KeyPair. Key 5 of record 1 prints as 5/1.
void PrintTo(const KeyPair& pair, std::ostream* out) { *out << pair.key << "/" << pair.record; }
}  // namespace tamsk
