// Turns the console's key events into the key codes of the reply editor.
// Pure: the console's records are copied into ConsoleKeyEvent by the caller
// (windows_console.cpp), and a character's byte in the console's code page
// comes with it, so the rules can be tested anywhere.
#pragma once

#include <cstdint>

#include "platform/terminal.h"

namespace tamsk {

// The console's dwControlKeyState bits that the rules look at.
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
inline constexpr std::uint32_t kRightCtrlPressed = 0x0004;
inline constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
// The virtual key of Alt (VK_MENU).
inline constexpr int kAltVirtualKey = 0x12;
// Ctrl-Z: the console's end-of-file character.
inline constexpr int kEndOfFileCharacter = 26;
// What key_of_console_event gives for an event that is no key at all.
inline constexpr KeyCode kNoKey = 0;

// One KEY_EVENT_RECORD.
struct ConsoleKeyEvent {
  bool key_down = false;
  int repeat_count = 1;
  int virtual_key = 0;
  int scan_code = 0;       // wVirtualScanCode
  char16_t character = 0;  // uChar.UnicodeChar, 0 when the key gives none
  std::uint32_t control_state = 0;
};

// Rules, once for each repetition of the event:
//   key released               no key, except the release of Alt that
//                              carries a character (typed with Alt on the
//                              numeric pad): that character
//   a character, Alt held      an Alt combination: kKeyIgnored (AltGr, which
//   without Ctrl               the console reports as Alt with Ctrl, types
//                              its character)
//   a character                its byte in the console's code page
//                              (`character_byte`, -1 when it has none:
//                              kKeyIgnored) by key_of_character; Ctrl-Z is
//                              the end of input, kKeyEndOfInput
//   no character               key_of_scan_code (pc_keys.h); kNoKey for the
//                              shift and lock keys. Shift, Ctrl or Alt with
//                              a cursor or function key give the same key.
KeyCode key_of_console_event(const ConsoleKeyEvent& event, int character_byte);

}  // namespace tamsk
