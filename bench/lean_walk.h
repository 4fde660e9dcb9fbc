// The floor of the duplicate scan's walk: every leaf entry of an index file
// visited once, in order, through the index's own page cache, so that the
// file is read in the same blocks as the scan reads it, into the same kind
// of pool blocks. It keeps no position, makes no descent after the first and
// reads no table: per entry one compare with the key before it, per leaf
// edge one look at each page of the path. phase_bench prints the scan
// against it.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tamsk::bench {

struct LeanWalkResult {
  std::uint64_t entries = 0;  // record entries visited (the end entry not counted)
  // Entries whose key equals the key of the entry before them: the rows the
  // repair renumbers, as the scan counts them.
  std::uint32_t repeats = 0;
};

// Walks the index open as `file` (the header read from offset 0 as
// open_index reads it, then the pages through a PageCache of its own, which
// takes the file over and closes it). A malformed page ends the walk with
// what was counted so far. REQUIRES: the platform is installed and the pool
// set up (reset_process_state).
LeanWalkResult lean_walk(FileHandle file);

}  // namespace tamsk::bench
