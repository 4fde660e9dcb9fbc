// The cursor of a terminal that does not report its position, followed from
// what is written to it on the 80 by 25 screen, and the relative moves that
// take it from one position to another.
#pragma once

#include <cstddef>
#include <string>

#include "platform/linux/terminal_encoding.h"
#include "platform/terminal.h"

namespace tamsk {

// Until a position is placed from a report, the row is not known: the cursor
// is taken to start on kUnknownRow, every line feed starts the new line there
// again, and a row that fills up wraps to the next one. A line of up to 255
// characters then stays clear of the screen's edges, and moves between
// followed positions are right relative to the text written, whatever row
// the terminal really is on.
inline constexpr int kUnknownRow = 12;

class FollowedCursor {
 public:
  explicit FollowedCursor(TerminalEncoding encoding = TerminalEncoding::kSingleByte)
      : utf8_(encoding == TerminalEncoding::kUtf8) {}

  CursorPosition position() const { return position_; }
  bool row_known() const { return row_known_; }

  // The terminal reported this position: row and column are known.
  void place_reported(CursorPosition position);
  // The cursor was moved here; what is known of the row stays as it was.
  void place(CursorPosition position) { position_ = position; }

  // Moves the cursor as the screen does for these bytes: a printable byte
  // (32 to 255 but DEL) takes one column and wraps from the last column to
  // the next row, CR goes to column 0, LF one row down (scrolling on the
  // last row), TAB to the next multiple of eight, BS one column left; other
  // control bytes and escape sequences do not move it. On a UTF-8 terminal
  // a character takes one column however many bytes it has: a byte that
  // continues the character begun before it, in this call or an earlier
  // one, takes none.
  void follow(const char* bytes, std::size_t n);

 private:
  void next_row();

  const bool utf8_;
  CursorPosition position_{kUnknownRow, 0};
  bool row_known_ = false;
  int continuation_bytes_due_ = 0;  // of the UTF-8 character begun last
};

// The bytes that move a terminal's cursor from `from` to `to` without naming
// a row: ESC [ n A or B for the rows, ESC [ n D or C for the columns; empty
// when they are the same.
std::string relative_moves(CursorPosition from, CursorPosition to);

}  // namespace tamsk
