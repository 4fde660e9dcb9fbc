// The keyboard, the text cursor and standard output, as interfaces. The Linux
// terminal and standard output (linux/linux_terminal.h, linux_process.h),
// the Windows console and standard output (windows/windows_console.h,
// windows_process.h) and the scripted doubles of the tests stand behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsk {

// A key code: a character in the low byte with 0 in the high byte, or a PC
// scan code in the low byte with 0x80 in the high byte.
using KeyCode = std::uint16_t;
inline constexpr KeyCode kScanFlag = 0x8000;
inline constexpr KeyCode kKeyEsc = 27;
inline constexpr KeyCode kKeyEnter = 13;
inline constexpr KeyCode kKeyBackspace = 8;
inline constexpr KeyCode kKeyTab = 9;
inline constexpr KeyCode kKeyHome = kScanFlag | 0x47;
inline constexpr KeyCode kKeyUp = kScanFlag | 0x48;
inline constexpr KeyCode kKeyPageUp = kScanFlag | 0x49;
inline constexpr KeyCode kKeyLeft = kScanFlag | 0x4B;
inline constexpr KeyCode kKeyRight = kScanFlag | 0x4D;
inline constexpr KeyCode kKeyEnd = kScanFlag | 0x4F;
inline constexpr KeyCode kKeyDown = kScanFlag | 0x50;
inline constexpr KeyCode kKeyPageDown = kScanFlag | 0x51;
inline constexpr KeyCode kKeyInsert = kScanFlag | 0x52;
inline constexpr KeyCode kKeyDelete = kScanFlag | 0x53;
// Decoded sequences that stand for no key the editor knows (unknown
// sequences, Alt combinations).
inline constexpr KeyCode kKeyIgnored = kScanFlag | 0x00;
// Not a key: the keyboard has reached the end of its input (hang-up, end of
// file, a read error) and no key will come any more.
inline constexpr KeyCode kKeyEndOfInput = 0xFFFF;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key can be read without waiting.
  virtual bool key_waiting() = 0;
  // Reads one key; waits for it. Without a keyboard every key is Esc. Once
  // input has ended every key is kKeyEndOfInput.
  virtual KeyCode read_key() = 0;
  // The Insert toggle: off at start, flipped by every Ins key read.
  virtual bool insert_on() = 0;
  // True once after the process was stopped and has gone on again (job
  // control: Ctrl-Z, then fg): what was on the terminal may be gone.
  virtual bool take_resumed() { return false; }
  // Called before a question is written: from then on keys typed are the
  // program's to read and show, never echoed by the terminal itself, however
  // soon after the question appears they come.
  virtual void await_keys() {}
};

// The text screen the cursor moves on: 80 columns and 25 rows, counted from 0.
inline constexpr int kLastColumn = 79;
inline constexpr int kLastRow = 24;

struct CursorPosition {
  int row = 0;     // 0 to 24
  int column = 0;  // 0 to 79
};

// The cursor shape cannot always be read; an unknown shape is never set back.
struct CursorShape {
  bool known = false;
  std::uint16_t lines = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual CursorPosition cursor() = 0;
  virtual void set_cursor(CursorPosition position) = 0;
  virtual CursorShape cursor_shape() = 0;
  virtual void set_cursor_shape(CursorShape shape) = 0;
  // Puts the terminal back as it was before the program ran (at every end).
  virtual void restore() {}
  // Writes `text` (the program's own) on the terminal itself, never on
  // standard output, and the cursor follows it: to show a waiting question
  // again. Nothing where there is no terminal.
  virtual void show_on_terminal(std::string_view text) { (void)text; }
};

// A run of console text, and whether its bytes come from a table (a name)
// rather than from the program.
struct TextPart {
  std::string_view bytes;
  bool from_table = false;
};

// Standard output. Each call is one write; failures are ignored.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual void write(const char* bytes, std::size_t n) = 0;
  // Writes the parts in one write: the program's text as it is, a table's
  // bytes as this output shows them (table_text.h). To a file or a pipe
  // both are the bytes as they are, which is all this default does; an
  // empty text writes nothing.
  virtual void write_parts(std::span<const TextPart> parts) {
    std::string text;
    for (const TextPart& part : parts) text.append(part.bytes);
    if (!text.empty()) write(text.data(), text.size());
  }
  // Keeps console text off the files that `dos_paths` name (the tables and
  // indexes of the run): when standard output is one of them, as after
  // `tamsk >>address.dbf`, the text goes to standard error instead, or
  // nowhere when that is one of them too. Names that lead to no file are
  // passed over.
  virtual void keep_off(const std::vector<std::string>& dos_paths) { (void)dos_paths; }
  // Writes one line of the program's own text, its line break included, to
  // standard error (a report's explanation), unless standard error is one of
  // the files keep_off keeps text off; failures are ignored.
  virtual void write_error_line(std::string_view line) { (void)line; }
};

}  // namespace tamsk
