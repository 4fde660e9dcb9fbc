// The last part of the index build: the tree written bottom-up from its
// leaf entries in index order, each page once and page 0 twice. The entries
// come from the sort in memory or from the merge of sorted runs
// (index_runs.h); the build (index_build.cpp) chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "index/index_format.h"
#include "platform/files.h"

namespace tamsk {

// The height of the tree for `elements` leaf entries (records + 1 for the end
// entry): the smallest h >= 2 with M^h >= elements.
int tree_height(std::uint64_t elements);

// The sequence of leaf entries in index order that the tree writer takes.
class EntrySource {
 public:
  virtual bool has_more() = 0;
  virtual IndexEntry next() = 0;
  // Encodes up to `max` next entries one after another at `at`; how many.
  virtual std::size_t take(std::uint8_t* at, std::size_t max) {
    std::size_t n = 0;
    for (; n < max && has_more(); ++n, at += kEntrySize) encode_entry(at, next());
    return n;
  }

 protected:
  ~EntrySource() = default;
};

// Writes the tree into the created index file `file`, which it does not own.
// A failed page write is its DOS code, a short one 294 (write_whole).
class TreeWriter {
 public:
  TreeWriter(FileHandle file, int unique);

  // Writes page 0 with root 0, then every page of the tree from `source`'s
  // `elements` entries, leaves filled with M entries each and branches with
  // M children, each page as soon as it is full, then page 0 again with the
  // root's offset.
  void write(EntrySource& source, std::uint64_t elements);

 private:
  void write_header();
  // Fills a page of `level` (1: leaf) while entries remain and writes it;
  // its offset and last entry. Every byte after the entries is zero.
  std::pair<std::uint32_t, KeyPair> fill(int level, EntrySource& source);

  FileHandle file_;
  IndexHeader header_;
  std::vector<std::vector<std::uint8_t>> levels_;  // one page of bytes for each level
  std::uint32_t next_offset_ = kPageSize;
};

}  // namespace tamsk
