// The index build: one pass over a table in record order collects the
// (key, record number) pairs, a sort orders them (in memory, or through
// sorted run files merged back when they do not fit), and the finished tree
// is written bottom-up, each page once and page 0 twice. The tree
// (index_tree.h) reads and changes the file afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index_format.h"

namespace tamsk {

// The height of the tree for `elements` leaf entries (records + 1 for the end
// entry): the smallest h >= 2 with M^h >= elements.
int tree_height(std::uint64_t elements);

// Bytes the build leaves free beside its work block: room for the table's
// record groups while it walks the table.
inline constexpr std::size_t kBuildKeepFree = 4 * (16384 + 64);
// The most runs merged at once; more runs are merged in several passes.
inline constexpr std::size_t kMergeFanIn = 50;

// The parts of a build, for the benchmarks' phase figures. When a mark is
// set, build_index calls it at the end of each stretch of work with the part
// that stretch belonged to: the time since the previous call (or since the
// build began) is that part's.
enum class BuildPhase {
  kCollect,    // reading the keys in record order (the file's creation included)
  kSort,       // sorting collected pairs
  kRuns,       // writing sorted runs, merging runs into longer ones, refilling merge buffers
  kTreeWrite,  // writing the pages, page 0 twice, and closing the file
};
using BuildPhaseMark = void (*)(BuildPhase phase);
// nullptr (the default) turns the marks off.
void set_build_phase_mark(BuildPhaseMark mark);

}  // namespace tamsk
