// The index build: one pass over a table in record order collects the
// (key, record number) pairs, a sort orders them (in memory, or through
// sorted runs merged back when they do not fit, index_runs.h), and the tree
// writer (tree_writer.h) writes the finished tree bottom-up, each page once
// and page 0 twice. The tree (index_tree.h) reads and changes the file
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/build_phase.h"
#include "table/declarations.h"

namespace tamsk {

// Creates the index file of `def` (its file name, ".fdx" added when it has
// no extension) from every record of `table`, replacing a file of that name
// that the program may replace (Files::create). A file that cannot be
// created makes it do nothing (open_index reports it), but for too many
// open files (4), which ends the run here. Leaves the table in record order
// at its end position and the current table as it was. Failures: the file calls' DOS
// codes, 294 for a short write, 273 when the pool has no work block for two
// elements. The run file and the work block are given back on every path;
// an index file left half written stays behind, as every temporary file does
// after a report. Each stretch of its work ends with a mark of its part
// (build_phase.h). REQUIRES: `table` is open.
void build_index(TableDef& table, IndexDef& def, int unique);

// Bytes the build leaves free beside its work block: room for four of the
// table's record groups while the collect walks the table (it holds one at a
// time; the rest let the pool take groups back in order of use), each a
// cache block with 64 bytes for its pool header (48) and alignment. The
// figure sets the work block's size, and with it the length of every sorted
// run and the place of every run write: it is part of what the build writes.
inline constexpr std::size_t kBuildKeepFree = 4 * (16384 + 64);

}  // namespace tamsk
