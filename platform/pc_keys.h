// The keys of the PC keyboard as the reply editor knows them, the same on
// every platform: the terminal's bytes on Linux (linux/key_decoder.h) and
// the console's key events on Windows (windows/windows_console.h) are both
// turned into these key codes here.
#pragma once

#include "platform/terminal.h"

namespace tamsk {

// The key code of a character the keyboard delivers: the character itself,
// except DEL (127), which is Backspace (8), LF (10), which is Enter (13),
// and 0, which is no character (kKeyIgnored).
KeyCode key_of_character(unsigned char character);

// F1 to F10 are scan codes 0x3B to 0x44; F11 and F12 are 0x85 and 0x86.
// REQUIRES: 1 <= n <= 12.
KeyCode function_key(int n);

// The key code of a key that delivers no character, from its scan code as
// the keyboard sends it when the key goes down (scan code set 1, the
// console's wVirtualScanCode). The scan codes of the PC's keyboard services
// are these, but for F11 and F12 (0x57 and 0x58 when pressed, 0x85 and 0x86
// as keys); Esc, Backspace, Tab and Enter give their characters. 0 for the
// shift and lock keys (Shift, Ctrl, Alt, Caps Lock, Num Lock, Scroll Lock,
// the Windows and menu keys) and for no scan code at all: pressed alone they
// are no key.
KeyCode key_of_scan_code(int scan_code);

}  // namespace tamsk
