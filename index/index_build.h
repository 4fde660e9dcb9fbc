// The index build: one pass over a table in record order collects the
// (key, record number) pairs, a sort orders them (in memory, or through
// sorted runs merged back when they do not fit, index_runs.h), and the tree
// writer (tree_writer.h) writes the finished tree bottom-up, each page once
// and page 0 twice. The tree (index_tree.h) reads and changes the file
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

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
// after a report. REQUIRES: `table` is open.
void build_index(TableDef& table, IndexDef& def, int unique);

// Bytes the build leaves free beside its work block: room for four of the
// table's record groups while the collect walks the table (it holds one at a
// time; the rest let the pool take groups back in order of use), each a
// cache block with 64 bytes for its pool header (48) and alignment. The
// figure sets the work block's size, and with it the length of every sorted
// run and the place of every run write: it is part of what the build writes.
inline constexpr std::size_t kBuildKeepFree = 4 * (16384 + 64);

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
// nullptr (the default, and after reset_process) turns the marks off.
void set_build_phase_mark(BuildPhaseMark mark);
// Calls the mark, when one is set, with the part that the stretch of work
// just ended belonged to: the build's parts end each stretch with it.
void mark_build_phase(BuildPhase phase);

}  // namespace tamsk
