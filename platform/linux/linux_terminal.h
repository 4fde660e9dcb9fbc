// The keyboard and the text cursor of the controlling terminal (/dev/tty).
// Keys are decoded by KeyDecoder; the cursor is read with the terminal's
// position report and set with cursor sequences, both on the terminal, never
// on standard output.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/key_queue.h"
#include "platform/linux/followed_cursor.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/linux_process.h"
#include "platform/terminal.h"

namespace tamsk {

// A cursor-position report must come within this bound of its query: the
// bound of every sequence's rest.
inline constexpr std::chrono::milliseconds kCursorReportBound = kSequenceBound;

// How long a question written into a pipe may take to show on the
// terminal through the pipe's reader before the terminal shows it itself.
inline constexpr std::chrono::milliseconds kShownThroughPipeBound{400};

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
// What the console text shows here, by where it goes (ConsoleReach):
//   kHere       the text itself; nothing more.
//   kElsewhere  every console write is shown here too, as a terminal shows
//               it (console_written receives a table's bytes as
//               characters), so a run whose output goes to a file or to
//               /dev/null still shows its questions and the echo of the
//               keys; nothing while the process is not in the terminal's
//               foreground, where a question stops it until it is, and then
//               shows itself again. The file gets the bytes it always gets.
//   kUnknown    the pipe's reader may show the text here (tee, less) or not
//               (grep, a script). When the cursor is first wanted after the
//               last line written (the prompt of a question), the terminal
//               is asked where its cursor stands until it stands behind that
//               line, within kShownThroughPipeBound; when it does not, the
//               terminal shows the line itself, and every write after it up
//               to the next line break (the echo, the editor's rewriting):
//               the question is seen once, and nothing else twice. A
//               terminal that cannot be asked is taken to show it.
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
  // True once after each stop and continue noticed when a key or the cursor
  // was wanted.
  bool take_resumed() override;
  // Sets the mode for keys now rather than at the first key wanted.
  void await_keys() override { enter_key_mode(); }
  void show_on_terminal(std::string_view text) override;

  // Told of every console write, after it is made.
  void console_written(const char* shown, std::size_t n) override;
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
  // Asks the terminal where its cursor stands and waits for the report
  // (state 1): true when it came; false when it did not, and the terminal
  // is silent from now on (state 2 and 3).
  bool ask_position();
  // The text goes to this terminal, and the cursor follows it.
  void show(const char* text, std::size_t n);
  // kUnknown: whether the pipe's reader has shown last_line_ here; when it
  // has not, shows it (see the class comment).
  void see_line_shown();

  int fd_;
  ConsoleReach reach_;
  KeyDecoder decoder_;
  KeyQueue keys_;
  bool key_mode_ = false;
  bool ended_ = false;
  int end_of_file_ = -1;  // the terminal's VEOF character, -1 when it has none
  const TerminalEncoding encoding_;
  FollowedCursor cursor_;
  bool asks_ = true;              // state 1; false: silent
  bool awaiting_report_ = false;  // inside cursor(), the query sent
  bool report_outstanding_ = false;
  bool position_known_ = false;   // the terminal's cursor is cursor_ now
  bool resumed_ = false;
  // kUnknown: the text written since the last line break, as shown; whether
  // it was looked for on the terminal since it last changed; whether this
  // terminal shows the writes up to the next line break itself.
  std::string last_line_;
  bool last_line_seen_ = true;
  bool showing_line_ = false;
};

}  // namespace tamsk
