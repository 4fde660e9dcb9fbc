/*
 * Forwards each finished phase to a single process-wide callback, so setting another replaces the
 * previous one.
 */
#include "index/build_phase.h"

namespace tamsk {
namespace {

BuildPhaseMark phase_mark = nullptr;

}  // namespace

void mark_build_phase(BuildPhase phase) {
  if (phase_mark != nullptr) phase_mark(phase);
}

void set_build_phase_mark(BuildPhaseMark mark) { phase_mark = mark; }

}  // namespace tamsk
