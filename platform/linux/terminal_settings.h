// The terminal's settings as the program found them, kept where signal
// handlers can put them back, and the mark that the process was continued
// after a stop.
#pragma once

#include <termios.h>

namespace tamsk {

// Keeps `settings` as the ones to put back on `fd`.
// REQUIRES: no terminal is kept (at most one at a time).
void keep_terminal(int fd, const termios& settings);
// No terminal is kept any more; nothing is put back.
void release_terminal();

// Sets `changed` on the kept terminal, marking first that the settings need
// putting back; true when the terminal took them. Retried after a signal.
bool change_terminal_settings(const termios& changed);

// Puts the kept settings back when they were changed and the process is in
// the terminal's foreground (or the terminal cannot tell): a background
// process that changed them has lost the terminal to its shell, which keeps
// its own settings, and must neither overwrite a foreground program's nor be
// stopped for trying. The mark stays, so that a signal arriving while the
// mode is being set again finds it; setting the kept settings twice is
// harmless. Async-signal-safe.
void restore_terminal_settings();

// Marks that the process has been continued after a stop (SIGCONT).
// Async-signal-safe.
void note_continued();
// True once after each continue: the terminal's mode must be set again.
bool take_continued();

}  // namespace tamsk
