#include "console/yes_no.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/process_fixture.h"

namespace tamsk {
namespace {

// Keys from a script; the Insert toggle flips on every Ins read, as the
// keyboard layer keeps it. An exhausted script answers Esc.
class ScriptedKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return true; }
  KeyCode read_key() override {
    if (keys.empty()) return kKeyEsc;
    const KeyCode key = keys.front();
    keys.pop_front();
    if (key == kKeyInsert) insert = !insert;
    return key;
  }
  bool insert_on() override { return insert; }

  std::deque<KeyCode> keys;
  bool insert = false;
};

// An 80 by 25 text screen that standard output is written on: characters
// advance the cursor and wrap, the last row scrolls, CR and LF move the
// cursor. Every write is kept, so the test sees each byte and each call.
class ModelScreen : public Screen, public ConsoleOutput {
 public:
  ModelScreen() : rows(kLastRow + 1, std::string(kLastColumn + 1, '.')) {}

  CursorPosition cursor() override { return position; }
  void set_cursor(CursorPosition p) override {
    EXPECT_TRUE(p.row >= 0 && p.row <= kLastRow && p.column >= 0 && p.column <= kLastColumn);
    position = p;
  }
  CursorShape cursor_shape() override { return {}; }
  void set_cursor_shape(CursorShape) override {}

  void write(const char* bytes, std::size_t n) override {
    writes.emplace_back(bytes, n);
    for (std::size_t i = 0; i < n; ++i) put(bytes[i]);
  }

  // The bytes written, and whether every write after `skip` held one byte.
  std::string written() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
  bool single_bytes_after(std::size_t skip) const {
    for (std::size_t i = skip; i < writes.size(); ++i) {
      if (writes[i].size() != 1) return false;
    }
    return true;
  }

  std::vector<std::string> rows;
  CursorPosition position;
  std::vector<std::string> writes;

 private:
  void next_row() {
    if (position.row < kLastRow) {
      ++position.row;
    } else {
      rows.erase(rows.begin());
      rows.emplace_back(kLastColumn + 1, '.');
    }
  }
  void put(char c) {
    if (c == '\r') {
      position.column = 0;
    } else if (c == '\n') {
      next_row();
    } else {
      rows[position.row][position.column] = c;
      if (++position.column > kLastColumn) {
        position.column = 0;
        next_row();
      }
    }
  }
};

class YesNoTest : public testing::ProcessTest {
 protected:
  YesNoTest() {
    platform().keyboard = &keyboard_;
    platform().screen = &model_;
    platform().console = &model_;
  }

  void start_at(int row, int column) { model_.position = {row, column}; }
  void keys(const std::string& typed) {
    for (unsigned char c : typed) keyboard_.keys.push_back(c);
  }
  void key(KeyCode k) { keyboard_.keys.push_back(k); }

  // Runs edit_line on a cleared buffer; the buffer is kept for checks.
  EditResult edit() {
    std::memset(buffer_, 0, sizeof buffer_);
    return edit_line(buffer_, kMaxReplyLength);
  }
  std::string text() const { return std::string(buffer_); }
  std::string screen_row(int row, int column, std::size_t n) const {
    return model_.rows[row].substr(column, n);
  }
  void expect_cursor(int row, int column) const {
    EXPECT_EQ(model_.position.row, row);
    EXPECT_EQ(model_.position.column, column);
  }

  ScriptedKeyboard keyboard_;
  ModelScreen model_;
  char buffer_[kEditBufferSize];
};

const char kPrompt[] = "Fix it? (y/n): ";

TEST_F(YesNoTest, AnswerTakesTheReplyCutToCapacity) {
  struct Case {
    const char* name;
    std::string typed;   // ends with the Enter or Esc that finishes it
    std::string answer;  // "no" when the answer was left as it was
    std::string echo;
  };
  const Case cases[] = {
      {"empty enter", "\r", "", ""},
      {"single y", "y\r", "y", "y"},
      {"yes cut to ye", "yes\r", "ye", "yes"},
      {"esc after y leaves answer", "y\x1b", "no", "y"},
      {"esc at once", "\x1b", "no", ""},
      {"ignored keys", "\tY\x01\x1f\r", "Y", "Y"},
      {"no case change or trimming", " Y\r", " Y", " Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_ = ModelScreen();
    start_at(3, 0);
    keys(c.typed);
    char answer[3] = "no";  // what an earlier question left
    read_answer(answer, 3, kPrompt);
    EXPECT_EQ(std::string(answer), c.answer);
    EXPECT_EQ(model_.written(), "\r\n" + std::string(kPrompt) + c.echo + "\r");
    // The question is one message, its line break and prompt in one write;
    // every byte of the editor after it is a write of its own.
    EXPECT_EQ(model_.writes.front(), "\r\n" + std::string(kPrompt));
    EXPECT_TRUE(model_.single_bytes_after(1));
    expect_cursor(4, 0);
    EXPECT_TRUE(keyboard_.keys.empty());
  }
}

// Input that ends (a hang-up) is no reply: unlike Esc it empties the answer,
// so a yes given to an earlier question never stands for this one; keys
// typed before the end without Enter count for nothing.
TEST_F(YesNoTest, EndOfInputEmptiesTheAnswerWhereEscLeavesIt) {
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    EditResult result;
    std::string answer;
  };
  const Case cases[] = {
      {"end at once", {kKeyEndOfInput}, EditResult::kEnded, ""},
      {"end after typing", {'y', 'Y', kKeyEndOfInput}, EditResult::kEnded, ""},
      {"esc after typing", {'n', kKeyEsc}, EditResult::kCancelled, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_ = ModelScreen();
    char answer[3] = "y";  // the yes of the earlier question
    for (KeyCode k : c.keys) key(k);
    read_answer(answer, 3, kPrompt);
    EXPECT_EQ(std::string(answer), c.answer);
    EXPECT_EQ(model_.written().back(), '\r');
    EXPECT_TRUE(keyboard_.keys.empty());
    for (KeyCode k : c.keys) key(k);
    EXPECT_EQ(edit(), c.result);
  }
}

TEST_F(YesNoTest, LaterQuestionStartsFromAClearedBuffer) {
  keys("yY\r");
  keys("\r");
  char answer[3] = "x";
  read_answer(answer, 3, kPrompt);
  EXPECT_STREQ(answer, "yY");
  read_answer(answer, 3, kPrompt);
  EXPECT_STREQ(answer, "");
}

TEST_F(YesNoTest, LongReplyStopsOnTheLastPlace) {
  std::string typed;
  for (int i = 0; i < 300; ++i) typed += static_cast<char>('a' + i % 26);
  keys(typed);
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);

  std::string expected = typed.substr(0, 254) + typed.back();
  EXPECT_EQ(text(), expected);
  EXPECT_EQ(buffer_[255], '\0');
  EXPECT_EQ(model_.written(), typed);
  EXPECT_TRUE(model_.single_bytes_after(0));
  expect_cursor(254 / 80, 254 % 80);  // on the 255th place
  EXPECT_EQ(model_.rows[3][14], typed.back());
  EXPECT_EQ(model_.rows[3][15], '.');  // never written beyond the field
}

TEST_F(YesNoTest, BackspaceAndDel) {
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    std::string text;
    std::string written;
    std::string row;  // the screen from the field start
    int cursor_column;
  };
  const KeyCode a = 'a', b = 'b', c = 'c';
  const Case cases[] = {
      {"backspace at start", {kKeyBackspace}, "", "", "....", 10},
      {"del at end", {a, b, kKeyDelete}, "ab", "ab ", "ab .", 12},
      {"del in the middle", {a, b, c, kKeyLeft, kKeyLeft, kKeyDelete}, "ac", "abcc ", "ac .", 11},
      {"backspace at end", {a, b, c, kKeyBackspace}, "ab", "abc ", "ab .", 12},
      {"backspace in the middle", {a, b, c, kKeyLeft, kKeyBackspace}, "ac", "abcc ", "ac .", 11},
      {"home then del", {a, b, kKeyHome, kKeyDelete, kKeyDelete, kKeyDelete}, "", "abb   ", "  ..", 10},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    model_ = ModelScreen();
    start_at(5, 10);
    for (KeyCode k : cs.keys) key(k);
    key(kKeyEnter);
    ASSERT_EQ(edit(), EditResult::kAccepted);
    EXPECT_EQ(text(), cs.text);
    EXPECT_EQ(model_.written(), cs.written);
    EXPECT_TRUE(model_.single_bytes_after(0));
    EXPECT_EQ(screen_row(5, 10, 4), cs.row);
    expect_cursor(5, cs.cursor_column);
  }
}

TEST_F(YesNoTest, RightEndAndHome) {
  start_at(7, 20);
  keys("abc");
  key(kKeyRight);  // at the end of the text: nothing
  key(kKeyHome);
  key(kKeyEnd);  // walks to the end and stops there
  key(kKeyRight);
  keys("d");
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), "abcd");
  EXPECT_EQ(model_.written(), "abcd");
  EXPECT_EQ(screen_row(7, 20, 5), "abcd.");
  expect_cursor(7, 24);
}

TEST_F(YesNoTest, EndStopsBeforeTheLastPlaceOfAFullField) {
  start_at(0, 0);
  keys(std::string(255, 'x'));
  key(kKeyHome);
  key(kKeyEnd);
  keys("y");
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), std::string(254, 'x') + "y");
  expect_cursor(254 / 80, 254 % 80);
}

TEST_F(YesNoTest, HomeThenCharacterWithInsertToggle) {
  struct Case {
    const char* name;
    bool insert;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"toggle off replaces", false, "xbc", "abcx"},
      {"toggle on inserts", true, "xabc", "abcaabcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_ = ModelScreen();
    keyboard_.insert = false;
    start_at(2, 30);
    keys("abc");
    key(kKeyHome);
    if (c.insert) key(kKeyInsert);  // the editor only reads the toggle
    keys("x");
    key(kKeyEnter);
    ASSERT_EQ(edit(), EditResult::kAccepted);
    EXPECT_EQ(text(), c.text);
    EXPECT_EQ(model_.written(), c.written);
    EXPECT_TRUE(model_.single_bytes_after(0));
    EXPECT_EQ(screen_row(2, 30, 5), c.text + std::string(5 - c.text.size(), '.'));
    expect_cursor(2, 31);
  }
}

TEST_F(YesNoTest, InsertIntoAFullFieldLosesTheLastCharacter) {
  std::string typed;
  for (int i = 0; i < 255; ++i) typed += static_cast<char>('a' + i % 26);
  start_at(0, 0);
  keys(typed);
  key(kKeyHome);
  key(kKeyInsert);
  keys("#");
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), "#" + typed.substr(0, 254));
  EXPECT_EQ(buffer_[255], '\0');
  EXPECT_EQ(model_.rows[0].substr(0, 3), "#ab");
  EXPECT_EQ(model_.rows[3].substr(14, 2), typed.substr(253, 1) + ".");
  expect_cursor(0, 1);
}

TEST_F(YesNoTest, LeftAndRightAcrossRowStarts) {
  start_at(3, 78);
  keys("abc");  // a at 3:78, b at 3:79, c at 4:0
  expect_cursor(3, 78);
  key(kKeyLeft);
  key(kKeyLeft);  // from 4:1 to 4:0, then to 3:79
  keys("B");
  key(kKeyLeft);
  key(kKeyLeft);
  key(kKeyLeft);  // index 0 on 3:78: no further
  keys("A");
  key(kKeyRight);  // from 3:79 to 4:0
  keys("C");
  key(kKeyRight);  // at the end of the text: nothing
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), "ABC");
  EXPECT_EQ(model_.written(), "abcBAC");
  EXPECT_EQ(screen_row(3, 78, 2), "AB");
  EXPECT_EQ(screen_row(4, 0, 2), "C.");
  expect_cursor(4, 1);
}

// With standard output elsewhere (a file), the screen's cursor does not move
// with the echo; the editor's moves follow the cursor it reads.
TEST_F(YesNoTest, LeftStopsInTheTopLeftCornerWhenOutputGoesElsewhere) {
  testing::CapturedConsole file;
  platform().console = &file;
  start_at(0, 0);
  keys("ab");
  key(kKeyLeft);       // on 0:0: neither cursor nor index moves
  key(kKeyBackspace);  // so Backspace deletes nothing either
  keys("c");
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), "abc");
  EXPECT_EQ(file.text, "abc");
  expect_cursor(0, 0);
}

TEST_F(YesNoTest, RightOnTheLastColumnOfTheLastRowStaysOnThatRow) {
  start_at(24, 78);
  keys("abc");  // the screen scrolls: a and b end up on 23:78, c on 24:0
  key(kKeyHome);  // back to the field start as it was read: 24:78
  key(kKeyRight);
  key(kKeyRight);  // from 24:79 to 24:0
  keys("C");
  key(kKeyEnter);
  ASSERT_EQ(edit(), EditResult::kAccepted);
  EXPECT_EQ(text(), "abC");
  expect_cursor(24, 1);
  EXPECT_EQ(screen_row(24, 0, 1), "C");
}

TEST(ContainsText, Cases) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool found;
  };
  const Case cases[] = {
      {"Yy", "Y", true},   {"Yy", "y", true},    {"Yy", "Yy", true},  {"Yy", "", false},
      {"Yy", "n", false},  {"Yy", "N", false},   {"Yy", "ye", false}, {"Yy", "yY", false},
      {"Yy", "Y ", false}, {"Yy", " y", false},  {"", "y", false},    {"", "", false},
      {"Yy", "Yyy", false}, {"aab", "ab", true}, {"abcabd", "abd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_text(c.haystack, c.needle), c.found)
        << '"' << c.haystack << "\" \"" << c.needle << '"';
  }
}

}  // namespace
}  // namespace tamsk
