#include "platform/ending_held.h"

#include <windows.h>

#include "platform/windows/control_handler.h"

namespace tamsk {
namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
// The holds open on each thread: only the outermost takes the lock.
thread_local int t_depth = 0;

}  // namespace

EndingHeld::EndingHeld() {
  if (t_depth++ == 0) ::AcquireSRWLockExclusive(&g_lock);
}

EndingHeld::~EndingHeld() {
  if (--t_depth == 0) ::ReleaseSRWLockExclusive(&g_lock);
}

bool ending_waiting() { return run_ending(); }

}  // namespace tamsk
