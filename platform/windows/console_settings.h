// The console's input mode and cursor as the program found them, kept where
// the console control handler can put them back.
#pragma once

#include <windows.h>

namespace tamsk {

// Keeps the console of `input` and `output` with its current input mode and
// cursor, to be put back. REQUIRES: no console is kept (one at a time).
void keep_console(HANDLE input, HANDLE output);
// No console is kept any more; nothing is put back.
void release_console();

// Sets the input mode of the kept console, marking first that it needs
// putting back; true when the console took it.
bool change_console_mode(DWORD mode);

// Puts the kept input mode back when it was changed, and the cursor's size
// and visibility. Safe from the control handler's thread; setting them twice
// is harmless.
void restore_console_settings();

}  // namespace tamsk
