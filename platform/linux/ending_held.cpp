#include "platform/ending_held.h"

#include <signal.h>

#include "platform/linux/signal_handlers.h"

namespace tamsk {
namespace {

// The holds open on the program's one thread, and the signal mask the
// outermost found, put back when it ends.
int g_depth = 0;
sigset_t g_mask_before;

}  // namespace

EndingHeld::EndingHeld() {
  if (g_depth++ > 0) return;
  sigset_t held = ending_signal_set();
  sigaddset(&held, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &held, &g_mask_before);
}

EndingHeld::~EndingHeld() {
  if (--g_depth > 0) return;
  ::sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
}

}  // namespace tamsk
