#include "platform/linux/key_decoder.h"

#include "platform/pc_keys.h"

namespace tamsk {

namespace {

constexpr unsigned char kEscape = 27;
constexpr int kParameterLimit = 9999;  // larger numbers are held at this value

// The key named by the final byte of a cursor or function key sequence, the
// same for ESC [ and ESC O; 0 when the byte names none.
KeyCode key_of_final(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
  }
}

// The key of ESC [ n ~; 0 when n names none.
KeyCode key_of_number(int n) {
  switch (n) {
    case 1: case 7: return kKeyHome;
    case 4: case 8: return kKeyEnd;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
  }
}

bool is_parameter_byte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate_byte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool is_final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

DecodedInput KeyDecoder::take_input() {
  DecodedInput input = decoded_.front();
  decoded_.pop_front();
  return input;
}

void KeyDecoder::emit_key(KeyCode key) {
  DecodedInput input;
  input.key = key;
  decoded_.push_back(input);
}

void KeyDecoder::start_sequence(State state) {
  state_ = state;
  parameters_bad_ = false;
  has_intermediate_ = false;
  parameter_count_ = 0;
  parameters_[0] = parameters_[1] = 0;
}

void KeyDecoder::add_parameter_byte(unsigned char byte) {
  if (byte >= '0' && byte <= '9') {
    if (parameter_count_ == 0) parameter_count_ = 1;
    if (parameter_count_ <= 2) {
      int& p = parameters_[parameter_count_ - 1];
      p = p * 10 + (byte - '0');
      if (p > kParameterLimit) p = kParameterLimit;
    }
  } else if (byte == ';') {
    if (parameter_count_ == 0) parameter_count_ = 1;
    ++parameter_count_;
  } else {
    parameters_bad_ = true;  // private markers such as '?' and ':'
  }
}

void KeyDecoder::finish_control(unsigned char final_byte) {
  state_ = State::kGround;
  const bool plain = !parameters_bad_ && !has_intermediate_;
  if (plain && final_byte == 'R' && parameter_count_ == 2) {
    if (alt_) emit_key(kKeyEsc);
    DecodedInput report;
    report.kind = DecodedInput::Kind::kCursorReport;
    report.position.row = parameters_[0] > 0 ? parameters_[0] - 1 : 0;
    report.position.column = parameters_[1] > 0 ? parameters_[1] - 1 : 0;
    decoded_.push_back(report);
    return;
  }
  KeyCode key = 0;
  if (plain) key = final_byte == '~' ? key_of_number(parameters_[0]) : key_of_final(final_byte);
  emit_key(key == 0 || alt_ ? kKeyIgnored : key);
}

void KeyDecoder::finish_single_shift(unsigned char final_byte) {
  state_ = State::kGround;
  KeyCode key = parameters_bad_ || has_intermediate_ ? 0 : key_of_final(final_byte);
  emit_key(key == 0 || alt_ ? kKeyIgnored : key);
}

void KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case State::kGround:
      if (byte == kEscape) {
        state_ = State::kEscape;
        alt_ = false;
      } else {
        emit_key(key_of_character(byte));
      }
      return;
    case State::kEscape:
    case State::kAltEscape:
      if (byte == '[' || byte == 'O') {
        alt_ = state_ == State::kAltEscape;
        start_sequence(byte == '[' ? State::kControl : State::kSingleShift);
      } else if (byte == kEscape && state_ == State::kEscape) {
        state_ = State::kAltEscape;
      } else if (state_ == State::kEscape) {
        state_ = State::kGround;  // Alt with a character
        emit_key(kKeyIgnored);
      } else {
        state_ = State::kGround;  // Alt with Esc; the byte starts afresh
        emit_key(kKeyIgnored);
        feed(byte);
      }
      return;
    case State::kControl:
    case State::kSingleShift:
      if (state_ == State::kControl && byte == '[' && parameter_count_ == 0 && !parameters_bad_ &&
          !has_intermediate_) {
        state_ = State::kConsoleFunction;
      } else if (is_parameter_byte(byte)) {
        if (has_intermediate_) {
          parameters_bad_ = true;
        } else {
          add_parameter_byte(byte);
        }
      } else if (is_intermediate_byte(byte)) {
        has_intermediate_ = true;
      } else if (is_final_byte(byte)) {
        if (state_ == State::kControl) {
          finish_control(byte);
        } else {
          finish_single_shift(byte);
        }
      } else {
        state_ = State::kGround;  // broken off
        emit_key(kKeyIgnored);
        feed(byte);
      }
      return;
    case State::kConsoleFunction:
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E') {
        emit_key(alt_ ? kKeyIgnored : function_key(byte - 'A' + 1));
      } else if (is_final_byte(byte)) {
        emit_key(kKeyIgnored);
      } else {
        emit_key(kKeyIgnored);
        feed(byte);
      }
      return;
  }
}

void KeyDecoder::feed_gap() {
  if (state_ == State::kGround) return;
  emit_key(state_ == State::kEscape ? kKeyEsc : kKeyIgnored);
  state_ = State::kGround;
}

}  // namespace tamsk
