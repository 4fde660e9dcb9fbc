// The parts of an index build, and the mark that each stretch of the build's
// work ends with, for the benchmarks' phase figures. The build
// (index_build.cpp) and its sorted runs (index_runs.h) call the mark; the one
// that observes it sets it. Depends on nothing, so that every part of the
// build can mark its work.
#pragma once

namespace tamsk {

enum class BuildPhase {
  kCollect,    // reading the keys in record order (the file's creation included)
  kSort,       // sorting collected pairs
  kRuns,       // writing sorted runs, merging runs into longer ones, refilling merge buffers
  kTreeWrite,  // writing the pages, page 0 twice, and closing the file
};

// Called at the end of each stretch of work with the part that stretch
// belonged to: the time since the previous call (or since the build began)
// is that part's.
using BuildPhaseMark = void (*)(BuildPhase phase);
// nullptr (the default, and after reset_process) turns the marks off.
void set_build_phase_mark(BuildPhaseMark mark);
// Calls the mark, when one is set, with the part that the stretch of work
// just ended belonged to.
void mark_build_phase(BuildPhase phase);

}  // namespace tamsk
