// Turns the bytes a terminal sends into the key codes of the reply editor and
// into cursor-position reports. Pure: it never reads a device or a clock; the
// terminal feeds it bytes and tells it when no byte came within the wait it
// names (wait_for_rest). Its states are named as the terminal standards name
// what they read: CSI (the control sequence introducer, ESC [), SS3 and SS2
// (the single shifts, ESC O and ESC N), the control strings (DCS, OSC, APC,
// PM, SOS), and the Linux console's function keys (ESC [ [).
#pragma once

#include <chrono>
#include <deque>

#include "platform/linux/terminal_encoding.h"
#include "platform/terminal.h"

namespace tamsk {

// A lone ESC with nothing behind it for this long is the Esc key.
inline constexpr std::chrono::milliseconds kEscapeGap{50};
// Any other sequence or string begun must go on within this bound of its
// last byte; one that stops for longer is cut off and dropped.
inline constexpr std::chrono::milliseconds kSequenceBound{200};

struct DecodedInput {
  enum class Kind { kKey, kCursorReport };
  Kind kind = Kind::kKey;
  KeyCode key = 0;             // for Kind::kKey
  CursorPosition position;     // for Kind::kCursorReport, counted from 0
};

// The bytes are taken as units: a byte below 128; a C1 control, a byte 128
// to 159 (on a UTF-8 terminal also its UTF-8 form, C2 80 to C2 9F); or a
// character of bytes from 128 up (on a UTF-8 terminal a whole UTF-8
// character, its continuation bytes included, or a byte that begins or
// continues none; otherwise one byte 160 to 255). Decoding rules:
//   byte 1 to 127, and    the character, except DEL (127) -> Backspace (8),
//   each byte of a        LF (10) -> Enter (13), ESC (27) -> a sequence
//   character
//   byte 0                an ignored key
//   ESC [ or CSI (0x9B)   Home, End, Left, Right, Up, Down, Ins, Del, PgUp,
//     ... final           PgDn, F1 to F12 as PC scan codes; modifier
//   ESC O or SS3 (0x8F)   parameters give the same key; anything else is
//     ... final           consumed up to its final byte (0x40 to 0x7E) and
//                         yields kKeyIgnored
//   ESC [ [ A to E        F1 to F5
//   ESC [ row ; col R     a cursor-position report, never a key (CSI too)
//   ESC P, ESC ], ESC _,  a string (DCS, OSC, APC, PM, SOS; 0x90, 0x9D,
//   ESC ^, ESC X and      0x9F, 0x9E, 0x98): dropped whole up to its end,
//   their C1 forms        ST (ESC \ or 0x9C) or BEL, yielding kKeyIgnored
//   ESC N or SS2 (0x8E)   a single shift: dropped with the character behind
//                         it, yielding kKeyIgnored
//   another C1 control    kKeyIgnored
//   ESC, gap              the Esc key
//   ESC x (x no other     an Alt combination: kKeyIgnored, a character of
//   introducer)           several bytes included
//   ESC ESC seq           Alt with a key: kKeyIgnored; but when seq is a
//                         cursor-position report or a string, the first ESC
//                         was the Esc key and seq is decoded as it is
// A control byte or a C1 control inside a sequence or string (other than
// its end) breaks it off: the partial sequence yields kKeyIgnored and the
// byte is decoded afresh. So does a character inside an ESC [ or ESC O
// sequence. A sequence or string cut off by the wait (feed_gap) yields
// kKeyIgnored, never characters.
class KeyDecoder {
 public:
  explicit KeyDecoder(TerminalEncoding encoding = TerminalEncoding::kSingleByte)
      : utf8_(encoding == TerminalEncoding::kUtf8) {}

  void feed(unsigned char byte);
  // No further byte arrived within wait_for_rest(): completes what is
  // pending (a lone ESC is the Esc key, a character begun is typed as its
  // bytes, anything else is dropped).
  void feed_gap();
  // No further byte will ever come: what is pending, a lone ESC included,
  // is dropped without yielding anything.
  void drop_sequence();

  // True while part of an escape sequence, string or character is held,
  // waiting for more bytes or for feed_gap.
  bool in_sequence() const { return state_ != State::kGround || held_count_ > 0; }
  // How long the rest of what is held may take: kEscapeGap for a lone ESC
  // (or two, or a single shift), kSequenceBound for anything else begun.
  std::chrono::milliseconds wait_for_rest() const;

  bool has_input() const { return !decoded_.empty(); }
  // REQUIRES: has_input().
  DecodedInput take_input();

 private:
  // One handler each (feed_<state>); alt_ marks an extra ESC in front.
  enum class State {
    kGround,                   // between keys
    kEscape,                   // after ESC (or ESC ESC)
    kCsi,                      // in a control sequence, after ESC [ or CSI
    kSs3,                      // after ESC O or SS3: a cursor or function key
    kSs2,                      // after ESC N or SS2: the character it shifts
    kLinuxConsoleFunctionKey,  // after ESC [ [: the Linux console's F1 to F5
    kControlString,            // in a control string, up to ST or BEL
    kControlStringEscape,      // after ESC in a control string: ST or its end
  };

  struct Unit {
    enum class Kind { kByte, kControlOne, kCharacter };
    Kind kind = Kind::kByte;
    unsigned char bytes[4] = {};  // kByte and kControlOne: bytes[0]
    int length = 1;
  };

  void feed_unit(const Unit& unit);
  void feed_ground(const Unit& unit);
  void feed_escape(const Unit& unit);
  void feed_csi(const Unit& unit);
  void feed_ss3(const Unit& unit);
  void feed_ss2(const Unit& unit);
  void feed_linux_console_function_key(const Unit& unit);
  void feed_control_string(const Unit& unit);
  void feed_control_string_escape(const Unit& unit);
  // Ends what is pending with kKeyIgnored and decodes `unit` afresh.
  void break_off(const Unit& unit);
  void start_control_one(unsigned char control);
  // Feeds the bytes of an unfinished UTF-8 character as characters alone.
  void flush_held();

  void emit_key(KeyCode key);
  void finish_csi(unsigned char final_byte);
  void finish_ss3(unsigned char final_byte);
  void start_sequence(State state);
  // Takes a parameter or intermediate byte of a CSI or SS3 sequence; false
  // when `byte` is neither.
  bool take_sequence_byte(unsigned char byte);
  void add_parameter_byte(unsigned char byte);

  const bool utf8_;
  State state_ = State::kGround;
  // ESC ESC: in kEscape the second ESC has been read, and a key's sequence
  // begun after it is Alt with that key.
  bool alt_ = false;
  bool parameters_bad_ = false;
  int parameter_count_ = 0;
  int parameters_[2] = {0, 0};
  bool has_intermediate_ = false;
  // The bytes of a UTF-8 character begun, and how many it has in all.
  unsigned char held_[4] = {};
  int held_count_ = 0;
  int held_length_ = 0;
  std::deque<DecodedInput> decoded_;
};

}  // namespace tamsk
