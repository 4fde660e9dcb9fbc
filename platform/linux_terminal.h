// The keyboard and the text cursor of the controlling terminal (/dev/tty).
// Keys are decoded by KeyDecoder; the cursor is read with the terminal's
// position report and set with a cursor-position sequence, both on the
// terminal, never on standard output.
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "platform/key_decoder.h"
#include "platform/terminal.h"

namespace tamsk {

// A cursor-position report that does not come within this bound leaves the
// last known position in place.
inline constexpr std::chrono::milliseconds kCursorReportBound{200};

// From the first key or cursor request on, the terminal is in non-canonical
// mode without echo, with signals kept and CR not translated. Its earlier settings come back with
// restore(), and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, whose handlers
// restore them and raise the signal again with its default action.
// Once the terminal reports end of input (hang-up), every key is Esc.
class LinuxTerminal : public Keyboard, public Screen {
 public:
  // Opens /dev/tty and keeps its settings; nullptr when the process has no
  // usable controlling terminal. At most one may be open at a time.
  static std::unique_ptr<LinuxTerminal> open();
  ~LinuxTerminal() override;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  // Waits a short while (at most kEscapeGap) for input; never spins.
  bool key_waiting() override;
  KeyCode read_key() override;
  bool insert_on() override { return insert_on_; }

  // Asks the terminal; key bytes that arrive meanwhile are kept, in order.
  // Positions are counted from 0 and held inside the 80 by 25 screen.
  CursorPosition cursor() override;
  void set_cursor(CursorPosition position) override;
  // The shape cannot be read from a terminal: always unknown, never set.
  CursorShape cursor_shape() override { return CursorShape{}; }
  void set_cursor_shape(CursorShape) override {}
  // Puts the earlier settings back; repeated calls are harmless.
  void restore() override;

 private:
  explicit LinuxTerminal(int fd);

  // Sets the terminal's mode for keys, once.
  void enter_key_mode();

  enum class Input { bytes, none, interrupted };
  // Reads what the terminal has within `timeout_ms` and decodes it: none
  // when the time passed without a byte. Marks end of input on hang-up.
  Input read_input(int timeout_ms);
  // Moves decoded keys into keys_; a report sets last_position_ and returns
  // true.
  bool collect_decoded();

  int fd_;
  KeyDecoder decoder_;
  std::deque<KeyCode> keys_;
  bool key_mode_ = false;
  bool ended_ = false;
  bool insert_on_ = false;
  CursorPosition last_position_;
};

}  // namespace tamsk
