#include "console/yes_no.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/platform.h"

namespace tamsk {

namespace {

constexpr char kCarriageReturn = '\r';

void write_character(char c) { write_text(std::string_view(&c, 1)); }

Screen& screen() { return *platform().screen; }

// Where the cursor stands `n` places behind `from` on the 80 by 25 screen,
// as the typed characters take them.
CursorPosition advanced(CursorPosition from, int n) {
  const int place = from.column + n;
  CursorPosition to{from.row + place / (kLastColumn + 1), place % (kLastColumn + 1)};
  if (to.row > kLastRow) to.row = kLastRow;
  return to;
}

// The editing state of one edit_line call. The text is buffer_[0] up to the
// first NUL; index_ is the cursor's place in it.
class LineEditor {
 public:
  // `prompt`: the question in front of the field, shown again after the
  // process was stopped and continued; empty for none.
  LineEditor(char* buffer, int max_length, std::string_view prompt)
      : buffer_(buffer), max_length_(max_length), prompt_(prompt), field_start_(screen().cursor()) {
    // A stop that ended before the field began has nothing to show again.
    platform().keyboard->take_resumed();
  }

  EditResult run() {
    for (;;) {
      const KeyCode key = next_key();
      switch (key) {
        case kKeyEsc: return EditResult::kCancelled;
        case kKeyEnter: return EditResult::kAccepted;
        case kKeyEndOfInput: return EditResult::kEnded;
        case kKeyBackspace:
          if (left()) remove_character();
          break;
        case kKeyHome:
          index_ = 0;
          screen().set_cursor(field_start_);
          break;
        case kKeyLeft: left(); break;
        case kKeyRight: right(); break;
        case kKeyEnd:
          while (right()) {
          }
          break;
        case kKeyDelete: remove_character(); break;
        default:
          if (key >= 32 && key <= 255) type(static_cast<char>(key));
          break;  // Tab, other control characters and other scan codes
      }
    }
  }

 private:
  int text_length() const { return static_cast<int>(std::strlen(buffer_)); }

  // read_key, and after a stop and continue (Ctrl-Z, fg), while the key is
  // awaited, the question shown again first.
  KeyCode next_key() {
    Keyboard& keyboard = *platform().keyboard;
    for (;;) {
      const bool waiting = keyboard.key_waiting();
      if (keyboard.take_resumed()) show_again();
      if (waiting) return keyboard.read_key();
    }
  }

  // The question and the reply typed so far on a line of their own on the
  // terminal (never on standard output: the file or pipe has them already),
  // the cursor where it stood in the reply.
  void show_again() {
    if (prompt_.empty()) return;
    screen().show_on_terminal(std::string(kLineBreak) + std::string(prompt_));
    field_start_ = screen().cursor();
    screen().show_on_terminal(buffer_);
    screen().set_cursor(advanced(field_start_, index_));
  }

  // Writes the text from the cursor to its end, one character at a time.
  void write_rest() const {
    for (int i = index_; buffer_[i] != '\0'; ++i) write_character(buffer_[i]);
  }

  // One column left, from column 0 to the end of the row above; nothing at
  // index 0 or at the top left corner. Returns whether the cursor moved.
  bool left() {
    if (index_ == 0) return false;
    CursorPosition p = screen().cursor();
    if (p.column > 0) {
      --p.column;
    } else if (p.row > 0) {
      --p.row;
      p.column = kLastColumn;
    } else {
      return false;
    }
    screen().set_cursor(p);
    --index_;
    return true;
  }

  // One column right, from the last column to the start of the next row
  // (the last row stays); nothing at the end of the text or at the last
  // place of the field. Returns whether the cursor moved.
  bool right() {
    if (index_ >= max_length_ - 1 || buffer_[index_] == '\0') return false;
    CursorPosition p = screen().cursor();
    if (p.column >= kLastColumn) {
      p.column = 0;
      if (p.row < kLastRow) ++p.row;
    } else {
      ++p.column;
    }
    screen().set_cursor(p);
    ++index_;
    return true;
  }

  // Del: the text behind the cursor moves one place left; the screen gets
  // the moved characters and a blank where the last one stood.
  void remove_character() {
    const CursorPosition p = screen().cursor();
    if (buffer_[index_] != '\0') {
      std::memmove(buffer_ + index_, buffer_ + index_ + 1,
                   static_cast<std::size_t>(text_length() - index_));
    }
    write_rest();
    write_character(' ');
    screen().set_cursor(p);
  }

  void type(char c) {
    if (platform().keyboard->insert_on()) {
      const int length = text_length();
      if (index_ < length) {
        // The last character falls off when the text is already full.
        const int new_length = length < max_length_ ? length + 1 : max_length_;
        std::memmove(buffer_ + index_ + 1, buffer_ + index_,
                     static_cast<std::size_t>(new_length - 1 - index_));
        buffer_[new_length] = '\0';
      }
      const CursorPosition p = screen().cursor();
      write_rest();
      screen().set_cursor(p);
    }
    buffer_[index_] = c;
    if (index_ < max_length_ - 1) {
      write_character(c);
      ++index_;
    } else {
      // The last place of the field: the cursor stays on it, so each further
      // character replaces this one.
      const CursorPosition p = screen().cursor();
      write_character(c);
      screen().set_cursor(p);
    }
  }

  char* buffer_;
  const int max_length_;
  const std::string_view prompt_;
  CursorPosition field_start_;
  int index_ = 0;
};

}  // namespace

KeyCode read_key() {
  Keyboard& keyboard = *platform().keyboard;
  while (!keyboard.key_waiting()) {
  }
  return keyboard.read_key();
}

EditResult edit_line(char* buffer, int max_length) { return LineEditor(buffer, max_length, {}).run(); }

void read_answer(char* answer, std::size_t capacity, std::string_view prompt) {
  char buffer[kEditBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  platform().keyboard->await_keys();
  write_message(prompt);
  switch (LineEditor(buffer, kMaxReplyLength, prompt).run()) {
    case EditResult::kAccepted:
      std::memcpy(answer, buffer, capacity - 1);
      answer[capacity - 1] = '\0';
      break;
    case EditResult::kCancelled: break;
    case EditResult::kEnded: answer[0] = '\0'; break;
  }
  write_character(kCarriageReturn);
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  if (haystack.empty() || needle.empty()) return false;
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace tamsk
