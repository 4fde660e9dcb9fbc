// The one check of what a run left of a Velmor directory, against the
// directory it started from: for the crash-state sweep, the fault sweep, the
// interrupted repairs and the kill-and-rerun runs, after the interrupted run
// and after the rerun that mends it.
//
// Every state a run may leave: each table keeps its size, and every byte
// outside its number fields (a table's `number`, config.dbf's counters) and
// the date of its last update, deleted flags included; a table whose rows
// changed has its counter above its highest number and no compound index
// file (beside the tables or in DATA/). A finished run's directory (mended)
// has besides no two rows of a table sharing a number and each counter above
// its table's highest number.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "tests/support/scratch_dir.h"

namespace tamsk::testing {

// Where the tables lie, as paths relative to the directory.
struct VelmorPaths {
  std::string address, group, config;
};

// What the run may have left besides.
struct RunLeft {
  // false: the run was stopped (by a failure, a signal, a kill, a power
  // loss) and rows may still share numbers.
  bool finished = true;
  // No file is there that the directory lacked before (false: the files of
  // a stopped run, its temporary indexes, may stay).
  bool no_file_left = true;
  // The directory as a whole repair leaves it: when given, every number
  // field holds its text of the original or of the whole repair; but up to
  // `torn_rows` rows of all that read below their table's counter (records
  // written in pieces that were stopped between two of them).
  const DirectoryFiles* repaired = nullptr;
  std::size_t torn_rows = 0;
  // Compound index files (by name: "address.cdx") that may stay beside
  // changed rows: the run's look for them or their erasure failed in a way
  // it passes over.
  std::set<std::string> compound_indexes_kept = {};
};

// What is wrong with the directory `now` against `original`, the directory
// the run started from; empty when nothing is.
std::string directory_problems(const DirectoryFiles& original, const DirectoryFiles& now, const VelmorPaths& paths,
                               const RunLeft& left = {});

}  // namespace tamsk::testing
