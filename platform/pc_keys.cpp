#include "platform/pc_keys.h"

namespace tamsk {
namespace {

constexpr unsigned char kDelete = 127;
constexpr unsigned char kLineFeed = 10;

constexpr KeyCode scan(int code) { return static_cast<KeyCode>(kScanFlag | code); }

}  // namespace

KeyCode key_of_character(unsigned char character) {
  switch (character) {
    case 0:
      return kKeyIgnored;
    case kDelete:
      return kKeyBackspace;
    case kLineFeed:
      return kKeyEnter;
    default:
      return character;
  }
}

KeyCode function_key(int n) { return n <= 10 ? scan(0x3A + n) : scan(0x85 + n - 11); }

KeyCode key_of_scan_code(int scan_code) {
  switch (scan_code) {
    case 0x00:  // none
    case 0x1D:  // Ctrl
    case 0x2A:  // left Shift
    case 0x36:  // right Shift
    case 0x38:  // Alt
    case 0x3A:  // Caps Lock
    case 0x45:  // Num Lock
    case 0x46:  // Scroll Lock
    case 0x5B:  // left Windows key
    case 0x5C:  // right Windows key
    case 0x5D:  // menu key
      return 0;
    case 0x01:
      return kKeyEsc;
    case 0x0E:
      return kKeyBackspace;
    case 0x0F:
      return kKeyTab;
    case 0x1C:
      return kKeyEnter;
    case 0x57:
      return function_key(11);
    case 0x58:
      return function_key(12);
    default:
      return scan(scan_code & 0xFF);
  }
}

}  // namespace tamsk
