// The console's key events as the reply editor's keys: characters in the
// console's code page, PC scan codes, Alt combinations, the shift keys and
// the end of input.
#include "platform/windows/console_keys.h"

#include <gtest/gtest.h>

namespace tamsk::testing {
namespace {

// Builds a key press from the fields most rows need. virtual_key is left as ConsoleKeyEvent sets
// it, so a row that depends on it must fill it in afterwards, as alt_released does.
ConsoleKeyEvent down(int scan_code, char16_t character, std::uint32_t control_state = 0) {
  ConsoleKeyEvent event;
  event.key_down = true;
  event.scan_code = scan_code;
  event.character = character;
  event.control_state = control_state;
  return event;
}

TEST(ConsoleKeys, EventsBecomeTheEditorsKeys) {
  struct Case {
    const char* title;
    ConsoleKeyEvent event;
    // Given by hand because key_of_console_event takes the byte as an argument, so no row depends
    // on the code page of the machine. 0 goes with an event that carries no character, which
    // differs from -1: a euro sign has a character but no byte, and gives kKeyIgnored.
    int byte;  // the character's byte in the code page, -1 for none
    KeyCode key;
  };
  // Differs from the first row in key_down alone, so the release by itself must turn 'y' into
  // kNoKey; otherwise each letter would count twice.
  ConsoleKeyEvent released = down(0x15, u'y');
  released.key_down = false;
  // The exception to that rule: Windows delivers a character composed on the numeric pad with the
  // release of Alt, so this release must yield 0x81.
  ConsoleKeyEvent alt_released = down(0x38, u'\u00fc');
  alt_released.key_down = false;
  alt_released.virtual_key = kAltVirtualKey;
  // Rows that share a scan code pin down what decides: 0x15 gives 'y' alone but kKeyIgnored with
  // left Alt, while right Alt plus left Ctrl, which is how Windows reports AltGr, still types '@'.
  const Case cases[] = {
      {"a letter", down(0x15, u'y'), 'y', 'y'},
      {"a letter of the code page", down(0x1A, u'\u00fc'), 0x81, 0x81},
      {"a character the code page lacks", down(0, u'\u20ac'), -1, kKeyIgnored},
      {"Enter", down(0x1C, u'\r'), 13, kKeyEnter},
      {"Ctrl-Enter gives LF", down(0x1C, u'\n', kLeftCtrlPressed), 10, kKeyEnter},
      {"Backspace", down(0x0E, u'\b'), 8, kKeyBackspace},
      {"Ctrl-Backspace gives DEL", down(0x0E, 0x7F, kLeftCtrlPressed), 127, kKeyBackspace},
      {"Esc with its character", down(0x01, 0x1B), 27, kKeyEsc},
      {"Esc without one, as wine gives it", down(0x01, 0), 0, kKeyEsc},
      {"Left", down(0x4B, 0), 0, kKeyLeft},
      {"Ctrl-Left is Left", down(0x4B, 0, kLeftCtrlPressed), 0, kKeyLeft},
      {"Home", down(0x47, 0), 0, kKeyHome},
      {"Insert", down(0x52, 0), 0, kKeyInsert},
      {"Delete", down(0x53, 0), 0, kKeyDelete},
      {"F1", down(0x3B, 0), 0, 0x803B},
      {"F11", down(0x57, 0), 0, 0x8085},
      {"Shift alone is no key", down(0x2A, 0), 0, kNoKey},
      {"Ctrl alone is no key", down(0x1D, 0, kLeftCtrlPressed), 0, kNoKey},
      {"Alt with a letter", down(0x15, u'y', kLeftAltPressed), 'y', kKeyIgnored},
      {"AltGr types its character", down(0x10, u'@', kRightAltPressed | kLeftCtrlPressed), '@', '@'},
      {"a released key", released, 'y', kNoKey},
      {"the character typed with Alt on the numeric pad", alt_released, 0x81, 0x81},
      {"Ctrl-Z ends the input", down(0x2C, 26, kLeftCtrlPressed), 26, kKeyEndOfInput},
      {"Ctrl-D is a control character", down(0x20, 4, kLeftCtrlPressed), 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(key_of_console_event(c.event, c.byte), c.key);
  }
}

}  // namespace
}  // namespace tamsk::testing
