// The keyboard and the text cursor of the process's console (CONIN$ and
// CONOUT$), never standard input or output: keys come as console key events
// (console_keys.h), the cursor is read and set through the screen buffer, and
// the cursor's shape is its size and visibility.
#pragma once

#include <memory>

#include "platform/key_queue.h"
#include "platform/terminal.h"

namespace tamsk {

// The console's input mode. From the first key or cursor request on, input
// is in processed mode alone: Ctrl-C and Ctrl-Break reach the control
// handler (control_handler.h), not the keys, and no line editing, echo,
// mouse, window or terminal sequences are delivered. The earlier mode comes
// back with restore() and from the control handler.
//
// Input. Once the console fails to deliver input (it has gone) or Ctrl-Z,
// its end-of-file character, is typed, read_key gives kKeyEndOfInput for
// ever, after the keys already read; the rest of that read is dropped.
class WindowsConsole : public Keyboard, public Screen {
 public:
  // Opens the process's console; nullptr when it has none.
  static std::unique_ptr<WindowsConsole> open();
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  // Waits a short while for input (at most kKeyPoll); never spins.
  bool key_waiting() override;
  KeyCode read_key() override;
  bool insert_on() override { return keys_.insert_on(); }

  // Positions are counted from 0 from the top of the console's window and
  // held inside the 80 by 25 screen and the screen buffer.
  CursorPosition cursor() override;
  void set_cursor(CursorPosition position) override;
  // The cursor's size (1 to 100, the low byte) with 0x2000 set when it is
  // hidden, as the PC's video services mark a hidden cursor.
  CursorShape cursor_shape() override;
  void set_cursor_shape(CursorShape shape) override;
  // Puts the earlier input mode and cursor back; repeated calls are harmless.
  void restore() override;

  // The console's screen buffer (CONOUT$), open as long as this object.
  void* screen_buffer() const { return output_; }

 private:
  WindowsConsole(void* input, void* output);

  // Sets the input mode for keys, once.
  void enter_key_mode();
  // Reads the events that arrive within `timeout_ms` and decodes them.
  void read_events(unsigned long timeout_ms);

  void* input_;
  void* output_;
  KeyQueue keys_;
  bool key_mode_ = false;
  bool ended_ = false;
  CursorPosition last_;  // where the cursor was last read or set
};

}  // namespace tamsk
