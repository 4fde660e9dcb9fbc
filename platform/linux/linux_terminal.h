// The keyboard and the text cursor of the controlling terminal (/dev/tty).
// Keys are decoded by KeyDecoder; the cursor is read with the terminal's
// position report and set with cursor sequences, both on the terminal, never
// on standard output.
#pragma once

#include <chrono>
#include <memory>

#include "platform/key_queue.h"
#include "platform/linux/followed_cursor.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/linux_process.h"
#include "platform/terminal.h"

namespace tamsk {

// A cursor-position report must come within this bound of its query: the
// bound of every sequence's rest.
inline constexpr std::chrono::milliseconds kCursorReportBound = kSequenceBound;

// Where the console text shows, seen from the terminal.
enum class ConsoleReach {
  kElsewhere,  // a file, /dev/null, another device: never moves this cursor
  kUnknown,    // a pipe or a socket: its reader may write to this terminal
  kHere,       // this terminal
};

// The terminal's mode. From the first key or cursor request on, the terminal
// is in non-canonical mode without echo, with signals kept and CR not
// translated; the earlier settings come back with restore() and from the
// signal handlers (signal_handlers.h). After a stop and continue the mode is
// set again at the next request. The mode is never set from the background
// where the change could not stop the process (SIGTTOU ignored or blocked):
// the foreground's terminal stays as it is and there is no more input.
//
// Input. Once the terminal reports end of input (hang-up, end of file, a
// read error), sends its own end-of-file character (VEOF, normally Ctrl-D:
// typed by the user, or sent by a program such as script(1) when the input it
// types from has ended) or refuses the mode, read_key gives kKeyEndOfInput
// for ever, after the keys already decoded; bytes behind the end-of-file
// character and a sequence cut off by the end are dropped.
//
// Keys and the followed cursor go by the locale's encoding
// (terminal_encoding.h).
//
// The cursor, in three states:
//   1. asking      cursor() sends ESC [ 6 n and waits up to
//                  kCursorReportBound; key bytes that arrive meanwhile are
//                  kept in order, and a report split across reads is still
//                  one. A position just reported or set, with nothing
//                  written since that can have moved the cursor, is given
//                  without asking. set_cursor sends ESC [ row ; col H.
//   2. silent      entered when a query goes unanswered, for the rest of the
//                  run, and from the start when TERM is unset, empty or
//                  "dumb" (a terminal that cannot answer is never asked):
//                  no query is sent again; the position is followed
//                  (FollowedCursor) from what this terminal is sent, standard
//                  output included when it shows here, and set_cursor sends
//                  relative moves.
//   3. (outstanding) while the report of that unanswered query may still
//                  come: a pending ESC waits up to kCursorReportBound for the
//                  rest instead of kEscapeGap, and a report that comes is
//                  dropped, never read as keys.
class LinuxTerminal : public Keyboard, public Screen, public ConsoleWatcher {
 public:
  // Opens /dev/tty and keeps its settings; nullptr when the process has no
  // usable controlling terminal. At most one may be open at a time.
  static std::unique_ptr<LinuxTerminal> open();
  ~LinuxTerminal() override;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  // Waits a short while for input (at most kCursorReportBound); never spins.
  bool key_waiting() override;
  KeyCode read_key() override;
  bool insert_on() override { return keys_.insert_on(); }

  // Positions are counted from 0 and held inside the 80 by 25 screen.
  CursorPosition cursor() override;
  void set_cursor(CursorPosition position) override;
  // The shape cannot be read from a terminal: always unknown, never set.
  CursorShape cursor_shape() override { return CursorShape{}; }
  void set_cursor_shape(CursorShape) override {}
  // Puts the earlier settings back; repeated calls are harmless.
  void restore() override;

  // Told of every console write, after it is made.
  void console_written(const char* bytes, std::size_t n) override;
  void console_moved(int fd) override;

 private:
  LinuxTerminal(int fd, ConsoleReach reach, TerminalEncoding encoding, bool can_answer);

  // Sets the terminal's mode for keys, once, and again after a continue.
  void enter_key_mode();

  enum class Input { kBytes, kNone, kInterrupted };
  // Reads what the terminal has within `timeout` and decodes it: kNone when
  // the time passed without a byte. Marks end of input.
  Input read_input(std::chrono::milliseconds timeout);
  // Moves decoded keys into keys_; an awaited report places the cursor.
  void collect_decoded();

  int fd_;
  ConsoleReach reach_;
  KeyDecoder decoder_;
  KeyQueue keys_;
  bool key_mode_ = false;
  bool ended_ = false;
  int end_of_file_ = -1;  // the terminal's VEOF character, -1 when it has none
  FollowedCursor cursor_;
  bool asks_ = true;              // state 1; false: silent
  bool awaiting_report_ = false;  // inside cursor(), the query sent
  bool report_outstanding_ = false;
  bool position_known_ = false;   // the terminal's cursor is cursor_ now
};

}  // namespace tamsk
