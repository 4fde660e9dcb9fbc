// The crash-state sweep of a whole repair, for the reliability tests and
// the long runs: the run's disk operations recorded (crash_states.h), each
// chosen state put in the directory, the program run once more answered yes,
// and the directory checked as mended (mended_directory.h); and everything
// the first run wrote before it said "Shutting Down!" was synced by then.
#pragma once

#include <cstddef>

#include "tests/support/call_recorder.h"
#include "tests/support/crash_states.h"
#include "tests/support/mended_directory.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {

class CrashSweep : public VelmorRun {
 protected:
  // Runs the repair once in the directory as it is, then the crash states
  // of it, each with a rerun: at most `points` crash points spread over the
  // run beside every point near a sync or a name operation, each with every
  // page lost, every page kept and `random_states` states drawn from a fixed
  // seed; and every write that spans disk pages torn at each boundary, right
  // after it and just before each sync. Prints how many states it ran.
  void sweep(const VelmorPaths& paths, std::size_t points, int random_states);

  // The first run's file calls, its writes with their bytes.
  SyncsPassedOver syncs_passed_over_{files_};
  CallRecorder disk_record_{syncs_passed_over_};
  MarkingConsole marking_{console_, disk_record_};
};

}  // namespace tamsk::testing
