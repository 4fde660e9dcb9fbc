// The wait before a console window of the program's own closes. Started from
// Explorer, the program gets a console that no other process shares, and its
// window goes when the program ends: without the wait, the last lines
// ("Fixing", "Deleting", "Shutting Down!", a report) could not be read.
#pragma once

namespace tamsk {

// The line written before the wait; no other text follows it.
inline constexpr const char kCloseWaitLine[] = "\r\nPress any key to close this window.";

// True when the program must wait for a key before it ends: the console is
// its own (`console_processes`, the count of processes attached to it, is
// 1) and standard output is that console. Never without a console (a count
// of 0), when a shell, a batch file or another program shares it, or when
// standard output goes to a file or a pipe.
bool wait_before_close(unsigned long console_processes, bool output_is_console);

// When wait_before_close holds for this process: writes kCloseWaitLine on
// the console, drops the keys typed before it, and waits for a key press
// (Shift, Ctrl, Alt and the lock keys alone do not count; Ctrl-C does) with
// the console's input mode set for single keys and put back after. Returns
// at once otherwise, and when the console fails.
void wait_if_console_is_own();

}  // namespace tamsk
