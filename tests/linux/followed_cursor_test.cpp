// The cursor of a silent terminal followed from what is written to it, and
// the relative moves sent to it.
#include "platform/linux/followed_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsk {
namespace {

// Rows and columns count from 0, on a screen of 25 rows by 80 columns. Each case starts with a
// fresh cursor, and only the position after its last piece is checked.
TEST(FollowedCursor, FollowsWhatIsWrittenOnTheScreen) {
  struct Case {
    const char* name;
    CursorPosition reported;  // row -1: no report, the row is not known
    std::vector<std::string> written;  // one follow call each
    CursorPosition expected;
    TerminalEncoding encoding = TerminalEncoding::kSingleByte;
  };
  constexpr TerminalEncoding kUtf8 = TerminalEncoding::kUtf8;
  // The cursor wraps as soon as the last column is filled: from 3:78, a leads to 3:79, b to 4:0
  // and c to 4:1. The literal with "a\x80" is written in two parts because a hex escape would take
  // the a as one more digit.
  const Case cases[] = {
      {"printable bytes, 8-bit ones included", {3, 10}, {"ab\x80\xff"}, {3, 14}},
      {"a full row wraps", {3, 78}, {"abc"}, {4, 1}},
      {"the last row wraps onto itself", {24, 79}, {"x"}, {24, 0}},
      {"CR and LF", {3, 10}, {"ab\r\n"}, {4, 0}},
      {"LF on the last row", {24, 5}, {"\n"}, {24, 5}},
      {"TAB to the next multiple of eight", {3, 9}, {"\t"}, {3, 16}},
      {"TAB at the end of a row stays on it", {3, 75}, {"\t"}, {3, 79}},
      {"BS, and not beyond column 0", {3, 1}, {"\b\b"}, {3, 0}},
      {"other control bytes, DEL and escape sequences do not move it", {3, 10}, {"\x01\x7f\x1b"}, {3, 10}},
      {"an unknown row starts in the middle", {-1, 0}, {"abc"}, {kUnknownRow, 3}},
      {"every new line of an unknown row starts there again", {-1, 0}, {"x\r\n\r\n\r\nab"}, {kUnknownRow, 2}},
      {"an unknown row still wraps", {-1, 0}, {"\r\n" + std::string(85, 'x')}, {kUnknownRow + 1, 5}},
      {"a utf-8 character takes one column", {3, 10}, {"G\xc3\xbcnther \xe2\x98\xba\xf0\x9f\x98\x80"}, {3, 20}, kUtf8},
      {"a utf-8 character written in pieces", {3, 10}, {"\xe2", "\x94", "\x80x"}, {3, 12}, kUtf8},
      {"a utf-8 character wraps as one", {3, 79}, {"\xe2\x94\x80"}, {4, 0}, kUtf8},
      {"bytes that continue no character take a column each", {3, 10}, {"\xbc\xc3" "a\x80"}, {3, 14}, kUtf8},
  };
  for (const Case& c : cases) {
    FollowedCursor cursor(c.encoding);
    // Without a report the cursor stays as constructed, which is the state the cases with row -1
    // start from.
    if (c.reported.row >= 0) cursor.place_reported(c.reported);
    // One cursor takes all the pieces, so a begun utf-8 character has to survive between calls:
    // e2, 94 and 80 in three calls move it by one column in total.
    for (const std::string& w : c.written) cursor.follow(w.data(), w.size());
    EXPECT_EQ(cursor.position().row, c.expected.row) << c.name;
    EXPECT_EQ(cursor.position().column, c.expected.column) << c.name;
    // New lines and wraps change the row but not whether it is known; that depends on the report
    // alone.
    EXPECT_EQ(cursor.row_known(), c.reported.row >= 0) << c.name;
  }
}

TEST(FollowedCursor, RelativeMovesNameNoRow) {
  struct Case {
    CursorPosition from, to;
    std::string moves;
  };
  // The vertical move comes first, and a distance of zero sends nothing. From 5:10 to 3:2 that is
  // 2A, two rows up, then 8D, eight columns left; B goes down and C right.
  const Case cases[] = {
      {{5, 10}, {5, 10}, ""},
      {{5, 10}, {3, 2}, "\x1b[2A\x1b[8D"},
      {{5, 10}, {6, 79}, "\x1b[1B\x1b[69C"},
      {{5, 10}, {5, 9}, "\x1b[1D"},
      {{12, 0}, {11, 79}, "\x1b[1A\x1b[79C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relative_moves(c.from, c.to), c.moves)
        << c.from.row << ":" << c.from.column << " to " << c.to.row << ":" << c.to.column;
  }
}

}  // namespace
}  // namespace tamsk
