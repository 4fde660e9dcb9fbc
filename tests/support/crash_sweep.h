// The crash-state sweep of a whole repair, for the reliability tests and
// the long runs: the run's disk operations recorded (crash_states.h), each
// chosen state put in the directory, the program run once more answered yes,
// and the directory checked: no two rows of a table share a number, every
// row keeps its other bytes and its deleted flag, each counter lies above
// its table's highest number, no compound index file is left where a row's
// number changed, no file of the run is left behind; and everything the
// first run wrote before it said "Shutting Down!" was synced by then.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/crash_states.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {

// Where the tables lie, as paths relative to the directory.
struct VelmorPaths {
  std::string address, group, config;
};

// What is wrong with the directory `now`, after a rerun, against `original`,
// the directory the first run started from; empty when it is mended: no
// file of a run left behind, no two rows of a table sharing a number, every
// row's other bytes and deleted flag as they were, each counter above its
// table's highest number, no compound index file where a row's number
// changed.
std::string mended_problems(const DirectoryFiles& original, const DirectoryFiles& now, const VelmorPaths& paths);

class CrashSweep : public VelmorRun {
 protected:
  // Runs the repair once in the directory as it is, then the crash states
  // of it, each with a rerun: at most `points` crash points spread over the
  // run beside every point near a sync or a name operation, each with every
  // page lost, every page kept and `random_states` states drawn from a fixed
  // seed; and every write that spans disk pages torn at each boundary, right
  // after it and just before each sync. Prints how many states it ran.
  void sweep(const VelmorPaths& paths, std::size_t points, int random_states);

  DiskLog log_{recorder_};
  MarkingConsole marking_{console_, log_};
};

}  // namespace tamsk::testing
