#include "platform/ending_held.h"

#include <signal.h>

#include <atomic>

#include "platform/linux/signal_handlers.h"

namespace tamsk {
namespace {

// The holds open on the program's one thread, and what came during them:
// set by the handlers that interrupt it, read by the thread.
volatile sig_atomic_t g_depth = 0;
volatile sig_atomic_t g_ending = 0;  // the signal number, 0 for none
volatile sig_atomic_t g_stop = 0;

}  // namespace

EndingHeld::EndingHeld() {
  g_depth = g_depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

EndingHeld::~EndingHeld() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_depth = g_depth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_depth > 0) return;
  // What came while held is raised now, the ending before the stop; one
  // that comes from here on finds no hold and acts at once.
  if (const int ending = g_ending) {
    g_ending = 0;
    ::raise(ending);
  }
  if (g_stop != 0) {
    g_stop = 0;
    ::raise(SIGTSTP);
  }
}

bool ending_waiting() { return g_ending != 0 || g_stop != 0; }

bool ending_held_now() { return g_depth > 0; }

void hold_back_ending(int signal_number) {
  if (g_ending == 0) g_ending = signal_number;
}

void hold_back_stop() { g_stop = 1; }

}  // namespace tamsk
