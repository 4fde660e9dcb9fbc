/*
 * Replays written bytes on a model of the screen, so that later moves can be relative. follow
 * filters out UTF-8 continuation bytes, then applies the control and wrap rules. The count of
 * bytes still due outlives a call, so output must be passed in the order written.
 */
#include "platform/linux/followed_cursor.h"

#include <algorithm>
#include <cstdio>

namespace tamsk {

namespace {

constexpr int kTabWidth = 8;

void append_move(std::string& out, int count, char forward, char backward) {
  // Must send nothing: terminals take a parameter of 0 as 1 and would move.
  if (count == 0) return;
  char sequence[16];
  const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d%c", count > 0 ? count : -count,
                              count > 0 ? forward : backward);
  out.append(sequence, static_cast<std::size_t>(n));
}

}  // namespace

void FollowedCursor::place_reported(CursorPosition position) {
  position_ = position;
  row_known_ = true;
}

void FollowedCursor::next_row() {
  if (!row_known_) {
    position_.row = kUnknownRow;  // each new line starts there again
  } else if (position_.row < kLastRow) {
    ++position_.row;
  }
}

void FollowedCursor::follow(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (utf8_) {
      if (continuation_bytes_due_ > 0 && is_utf8_continuation(b)) {
        --continuation_bytes_due_;
        continue;
      }
      // Any other byte sets the count anew, so a character cut short cannot swallow later bytes.
      continuation_bytes_due_ = utf8_length(b) - 1;
    }
    if (b == '\r') {
      position_.column = 0;
    } else if (b == '\n') {
      next_row();
    } else if (b == '\t') {
      // Column 10 goes to (10 / 8 + 1) * 8 = 16; from 72 on, the stop at 80 is off the row and is
      // held at the last column.
      position_.column = std::min(kLastColumn, (position_.column / kTabWidth + 1) * kTabWidth);
    } else if (b == '\b') {
      if (position_.column > 0) --position_.column;
    } else if (b >= 32 && b != 127) {
      if (position_.column < kLastColumn) {
        ++position_.column;
      } else {
        position_.column = 0;
        // A full row wraps to the next one, known or not.
        if (position_.row < kLastRow) ++position_.row;
      }
    }
  }
}

std::string relative_moves(CursorPosition from, CursorPosition to) {
  std::string out;
  append_move(out, to.row - from.row, 'B', 'A');
  append_move(out, to.column - from.column, 'C', 'D');
  return out;
}

}  // namespace tamsk
