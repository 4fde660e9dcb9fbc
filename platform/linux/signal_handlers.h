// The process's signal dispositions, set on purpose at start.
#pragma once

#include <signal.h>

namespace tamsk {

// The signals that end a run after its clean-up (below): SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF.
sigset_t ending_signal_set();

// Sets, once, before anything is written or opened:
//   SIGPIPE                  ignored: a write to a reader that has gone fails
//                            and its text is lost, like any failed write
//   SIGXFSZ                  ignored: a write past the file size limit
//                            (ulimit -f) fails with EFBIG, and the file call
//                            reports it, instead of the process ending
//                            without its report
//   SIGINT SIGTERM SIGHUP    erase the files this run created and has not
//   SIGQUIT                  erased (created_files.h), put the terminal's
//                            settings back, then end by the same signal with
//                            its default action
//   SIGALRM SIGUSR1 SIGUSR2  the same, where no other handler (a profiler's)
//   SIGXCPU SIGVTALRM        is in place at start
//   SIGPROF
//   SIGABRT                  put the terminal's settings back, then end by it
//   SIGSEGV SIGBUS SIGILL    put the terminal's settings back, then end by
//   SIGFPE                   it, where no other handler (a sanitizer's) is in
//                            place at start
//   SIGTSTP                  put the terminal's settings back and stop; on
//                            continuing the terminal's mode is set again
//                            when the next key or cursor is wanted
//   SIGCONT                  marks that the mode must be set again
// SIGURG, the notice of a table's write lease broken, is handled by the
// lease's own handler, installed before the first lease (write_lease.h).
// A signal the process was started with ignored (SIGHUP under nohup, SIGINT
// and SIGQUIT in a background job of a script) stays ignored. An ending
// signal or a stop that comes while an EndingHeld holds is noted and acts
// when the hold ends (ending_held.h).
void install_signal_handlers();

// For the handlers, kept by ending_held.cpp: whether a hold is open, and
// the notes of what came during it. Async-signal-safe.
bool ending_held_now();
void hold_back_ending(int signal_number);
void hold_back_stop();

}  // namespace tamsk
