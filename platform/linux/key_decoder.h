// Turns the bytes a terminal sends into the key codes of the reply editor and
// into cursor-position reports. Pure: it never reads a device or a clock; the
// terminal feeds it bytes and tells it when no byte came within kEscapeGap.
#pragma once

#include <chrono>
#include <deque>

#include "platform/terminal.h"

namespace tamsk {

// A lone ESC with nothing behind it for this long is the Esc key.
inline constexpr std::chrono::milliseconds kEscapeGap{50};

struct DecodedInput {
  enum class Kind { kKey, kCursorReport };
  Kind kind = Kind::kKey;
  KeyCode key = 0;             // for Kind::kKey
  CursorPosition position;     // for Kind::kCursorReport, counted from 0
};

// Decoding rules:
//   byte 1 to 255         the character, except DEL (127) -> Backspace (8),
//                         LF (10) -> Enter (13), ESC (27) -> a sequence
//   byte 0                an ignored key
//   ESC [ ... final       Home, End, Left, Right, Up, Down, Ins, Del, PgUp,
//   ESC O ... final       PgDn, F1 to F12 as PC scan codes; modifier
//                         parameters give the same key; anything else is
//                         consumed up to its final byte (0x40 to 0x7E) and
//                         yields kKeyIgnored
//   ESC [ [ A to E        F1 to F5
//   ESC [ row ; col R     a cursor-position report, never a key
//   ESC, gap              the Esc key
//   ESC x (x not [ or O)  an Alt combination: kKeyIgnored
//   ESC ESC seq           Alt with a key: kKeyIgnored; but when seq is a
//                         cursor-position report, the first ESC was the Esc
//                         key and the report is passed on
// A control byte inside a sequence breaks it off: the partial sequence
// yields kKeyIgnored and the byte is decoded afresh.
class KeyDecoder {
 public:
  void feed(unsigned char byte);
  // No further byte arrived within kEscapeGap: completes a pending sequence.
  void feed_gap();
  // No further byte will ever come: a pending sequence, a lone ESC included,
  // is dropped without yielding anything.
  void drop_sequence() { state_ = State::kGround; }

  // True while part of an escape sequence is held, waiting for more bytes
  // or for feed_gap.
  bool in_sequence() const { return state_ != State::kGround; }

  bool has_input() const { return !decoded_.empty(); }
  // REQUIRES: has_input().
  DecodedInput take_input();

 private:
  enum class State { kGround, kEscape, kAltEscape, kControl, kSingleShift, kConsoleFunction };

  void emit_key(KeyCode key);
  void finish_control(unsigned char final_byte);
  void finish_single_shift(unsigned char final_byte);
  void start_sequence(State state);
  void add_parameter_byte(unsigned char byte);

  State state_ = State::kGround;
  bool alt_ = false;  // the sequence came behind an extra ESC
  bool parameters_bad_ = false;
  int parameter_count_ = 0;
  int parameters_[2] = {0, 0};
  bool has_intermediate_ = false;
  std::deque<DecodedInput> decoded_;
};

}  // namespace tamsk
