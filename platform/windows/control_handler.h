// The console's control events, handled on purpose at start. Windows runs
// the handler on a thread of its own while the program's thread goes on.
#pragma once

namespace tamsk {

// The exit code of a console program that Ctrl-C or Ctrl-Break ends
// (STATUS_CONTROL_C_EXIT), as Windows' own handling ends it.
inline constexpr unsigned long kControlCExitCode = 0xC000013AUL;

// Installs, once, the handler of Ctrl-C, Ctrl-Break, the console's close,
// log-off and shut-down: it erases the files this run created and has not
// erased (created_files.h), puts the console's input mode and cursor back,
// and ends the process with kControlCExitCode. A process started with Ctrl-C
// ignored (as a new process group is) keeps it ignored.
void install_control_handler();

// True once the handler has begun to end the run.
bool run_ending();

// Called by the program's own thread before it writes or ends: while the
// handler ends the run, waits for that end, so that nothing more is written
// and the run ends by the handler alone. Returns at once otherwise.
void wait_if_run_ending();

}  // namespace tamsk
