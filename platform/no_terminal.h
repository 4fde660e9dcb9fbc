// The stand-ins used when the process has no controlling terminal: every key
// is Esc, so each question is cancelled, and the cursor is never moved.
#pragma once

#include "platform/terminal.h"

namespace tamsk {

class NoKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return true; }
  KeyCode read_key() override { return kKeyEsc; }
  bool insert_on() override { return false; }
};

// Remembers the position it was given, so that the editor's arithmetic stays
// consistent; nothing reaches any device.
class NoScreen : public Screen {
 public:
  CursorPosition cursor() override { return position_; }
  void set_cursor(CursorPosition position) override { position_ = position; }
  CursorShape cursor_shape() override { return CursorShape{}; }
  void set_cursor_shape(CursorShape) override {}

 private:
  CursorPosition position_;
};

}  // namespace tamsk
