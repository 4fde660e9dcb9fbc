/*
 * Sorts an event by key state, character and modifiers, then leaves most key codes to pc_keys.
 */
#include "platform/windows/console_keys.h"

#include "platform/pc_keys.h"

namespace tamsk {
namespace {

KeyCode key_of_character_byte(int character_byte) {
  // Checked before the cast, which would turn -1 into 255, an ordinary character.
  if (character_byte < 0 || character_byte > 255) return kKeyIgnored;
  // Must precede key_of_character, which would return 26 unchanged.
  if (character_byte == kEndOfFileCharacter) return kKeyEndOfInput;
  return key_of_character(static_cast<unsigned char>(character_byte));
}

}  // namespace

KeyCode key_of_console_event(const ConsoleKeyEvent& event, int character_byte) {
  if (!event.key_down) {
    if (event.virtual_key == kAltVirtualKey && event.character != 0) {
      return key_of_character_byte(character_byte);
    }
    return kNoKey;
  }
  // F11, scan code 0x57 with no character, comes back as 0x8085.
  if (event.character == 0) return key_of_scan_code(event.scan_code);
  const bool alt = (event.control_state & (kLeftAltPressed | kRightAltPressed)) != 0;
  const bool ctrl = (event.control_state & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  if (alt && !ctrl) return kKeyIgnored;
  return key_of_character_byte(character_byte);
}

}  // namespace tamsk
