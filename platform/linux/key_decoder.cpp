#include "platform/linux/key_decoder.h"

#include "platform/pc_keys.h"

namespace tamsk {

namespace {

constexpr unsigned char kEscape = 27;
constexpr unsigned char kBell = 7;
constexpr unsigned char kDelete = 127;
// Holding the value after each digit also keeps the int from overflowing: the largest step is 9999
// * 10 + 9.
constexpr int kParameterLimit = 9999;  // larger numbers are held at this value

// C1 controls that introduce what a terminal sends, and the one that ends a
// control string.
constexpr unsigned char kSingleShiftTwoControl = 0x8E;      // SS2
constexpr unsigned char kSingleShiftThreeControl = 0x8F;    // SS3
constexpr unsigned char kControlSequenceIntroducer = 0x9B;  // CSI
constexpr unsigned char kStringTerminator = 0x9C;           // ST

// The byte after ESC that makes the 7-bit form of a C1 control: ESC P is
// 0x90, ESC ] is 0x9D.
constexpr unsigned char control_one_of(unsigned char byte) { return static_cast<unsigned char>(byte + 0x40); }

// DCS, SOS, OSC, PM and APC: what follows them is text up to a terminator and must not come out as
// typed keys.
bool introduces_string(unsigned char control) {
  return control == 0x90 || control == 0x98 || control == 0x9D || control == 0x9E || control == 0x9F;
}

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
    // The numbering skips 16 and 22, so the offset grows by one after each gap: 15 - 10 is F5, 17
    // - 11 is F6, 23 - 12 is F11.
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
  }
}

bool is_parameter_byte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate_byte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool is_final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool is_control_byte(unsigned char b) { return b < 0x20; }

}  // namespace

// Call only while an input is waiting: front on an empty queue is undefined.
DecodedInput KeyDecoder::take_input() {
  DecodedInput input = decoded_.front();
  decoded_.pop_front();
  return input;
}

std::chrono::milliseconds KeyDecoder::wait_for_rest() const {
  const bool escape_alone = state_ == State::kEscape || state_ == State::kSs2;
  return escape_alone && held_count_ == 0 ? kEscapeGap : kSequenceBound;
}

void KeyDecoder::emit_key(KeyCode key) {
  DecodedInput input;
  input.key = key;
  decoded_.push_back(input);
}

// Leaves alt_ alone, which the caller has set before. Zeroed parameters let an omitted number read
// as 0.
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
    // Digits of a third or later parameter are dropped, but the parameter is still counted, so
    // three numbers before R are not mistaken for a position report.
    if (parameter_count_ <= 2) {
      int& p = parameters_[parameter_count_ - 1];
      p = p * 10 + (byte - '0');
      if (p > kParameterLimit) p = kParameterLimit;
    }
  } else if (byte == ';') {
    // A leading ';' ends an empty first parameter: ESC [ ; 5 R has two, 0 and 5.
    if (parameter_count_ == 0) parameter_count_ = 1;
    ++parameter_count_;
  } else {
    parameters_bad_ = true;  // private markers such as '?' and ':'
  }
}

bool KeyDecoder::take_sequence_byte(unsigned char byte) {
  if (is_parameter_byte(byte)) {
    if (has_intermediate_) {
      parameters_bad_ = true;
    } else {
      add_parameter_byte(byte);
    }
    return true;
  }
  if (is_intermediate_byte(byte)) {
    has_intermediate_ = true;
    return true;
  }
  return false;
}

void KeyDecoder::finish_csi(unsigned char final_byte) {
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

void KeyDecoder::finish_ss3(unsigned char final_byte) {
  state_ = State::kGround;
  KeyCode key = parameters_bad_ || has_intermediate_ ? 0 : key_of_final(final_byte);
  emit_key(key == 0 || alt_ ? kKeyIgnored : key);
}

// The state goes back to kGround before the unit is fed again, or the unit would break off the
// same sequence without end. The unit is not lost: an ESC inside a sequence starts a new one.
void KeyDecoder::break_off(const Unit& unit) {
  state_ = State::kGround;
  emit_key(kKeyIgnored);
  feed_unit(unit);
}

void KeyDecoder::start_control_one(unsigned char control) {
  alt_ = false;
  if (control == kControlSequenceIntroducer) {
    start_sequence(State::kCsi);
  } else if (control == kSingleShiftThreeControl) {
    start_sequence(State::kSs3);
  } else if (control == kSingleShiftTwoControl) {
    state_ = State::kSs2;
  } else if (introduces_string(control)) {
    state_ = State::kControlString;
  } else {
    emit_key(kKeyIgnored);
  }
}

void KeyDecoder::feed(unsigned char byte) {
  Unit unit;
  unit.bytes[0] = byte;
  if (held_count_ > 0) {
    if (is_utf8_continuation(byte)) {
      // C2 9B is U+009B, the same control as the single byte 9B. From C2 A0 on the pair is an
      // ordinary character.
      if (held_count_ == 1 && held_[0] == 0xC2 && byte < 0xA0) {
        // A C1 control in its UTF-8 form.
        held_count_ = 0;
        unit.kind = Unit::Kind::kControlOne;
        feed_unit(unit);
        return;
      }
      held_[held_count_++] = byte;
      if (held_count_ < held_length_) return;
      unit.kind = Unit::Kind::kCharacter;
      unit.length = held_count_;
      for (int i = 0; i < held_count_; ++i) unit.bytes[i] = held_[i];
      held_count_ = 0;
      feed_unit(unit);
      return;
    }
    // The held character was cut short: its bytes go out first, then this byte is judged afresh.
    flush_held();
  }
  if (byte < 0x80) {
    unit.kind = Unit::Kind::kByte;
  } else if (byte < 0xA0) {
    unit.kind = Unit::Kind::kControlOne;
  } else if (utf8_ && utf8_length(byte) > 1) {
    held_[0] = byte;
    held_count_ = 1;
    held_length_ = utf8_length(byte);
    return;
  } else {
    unit.kind = Unit::Kind::kCharacter;
  }
  feed_unit(unit);
}

void KeyDecoder::flush_held() {
  const int count = held_count_;
  held_count_ = 0;
  // Each byte becomes a character of its own, so E2 82 without its third byte makes two units.
  for (int i = 0; i < count; ++i) {
    Unit unit;
    unit.kind = Unit::Kind::kCharacter;
    unit.bytes[0] = held_[i];
    feed_unit(unit);
  }
}

void KeyDecoder::feed_unit(const Unit& unit) {
  switch (state_) {
    case State::kGround: feed_ground(unit); return;
    case State::kEscape: feed_escape(unit); return;
    case State::kCsi: feed_csi(unit); return;
    case State::kSs3: feed_ss3(unit); return;
    case State::kSs2: feed_ss2(unit); return;
    case State::kLinuxConsoleFunctionKey: feed_linux_console_function_key(unit); return;
    case State::kControlString: feed_control_string(unit); return;
    case State::kControlStringEscape: feed_control_string_escape(unit); return;
  }
}

void KeyDecoder::feed_ground(const Unit& unit) {
  switch (unit.kind) {
    case Unit::Kind::kByte:
      if (unit.bytes[0] == kEscape) {
        state_ = State::kEscape;
        alt_ = false;
      } else {
        emit_key(key_of_character(unit.bytes[0]));
      }
      return;
    case Unit::Kind::kControlOne: start_control_one(unit.bytes[0]); return;
    case Unit::Kind::kCharacter:
      // One key for each byte: C3 A9 gives two keys here, but after ESC the whole character makes
      // a single kKeyIgnored.
      for (int i = 0; i < unit.length; ++i) emit_key(key_of_character(unit.bytes[i]));
      return;
  }
}

void KeyDecoder::feed_escape(const Unit& unit) {
  const bool second = alt_;
  if (unit.kind != Unit::Kind::kByte) {
    // ESC then a C1 control: the ESC was the Esc key. ESC then a character:
    // an Alt combination, the whole character in it.
    state_ = State::kGround;
    if (unit.kind == Unit::Kind::kControlOne) {
      emit_key(second ? kKeyIgnored : kKeyEsc);
      feed_unit(unit);
    } else {
      emit_key(kKeyIgnored);
      if (second) feed_unit(unit);
    }
    return;
  }
  const unsigned char byte = unit.bytes[0];
  const unsigned char control = control_one_of(byte);
  if (byte == '[' || byte == 'O') {
    start_sequence(byte == '[' ? State::kCsi : State::kSs3);
  } else if (introduces_string(control) || control == kSingleShiftTwoControl) {
    // Nothing a key sends: the first of two ESCs was the Esc key.
    if (second) emit_key(kKeyEsc);
    start_control_one(control);
  } else if (byte == kEscape && !second) {
    alt_ = true;  // ESC ESC
  } else if (!second) {
    state_ = State::kGround;  // Alt with a character
    emit_key(kKeyIgnored);
  } else {
    state_ = State::kGround;  // Alt with Esc; the byte starts afresh
    emit_key(kKeyIgnored);
    feed_unit(unit);
  }
}

void KeyDecoder::feed_csi(const Unit& unit) {
  const bool is_byte = unit.kind == Unit::Kind::kByte;
  const unsigned char byte = unit.bytes[0];
  if (is_byte && byte == '[' && parameter_count_ == 0 && !parameters_bad_ && !has_intermediate_) {
    state_ = State::kLinuxConsoleFunctionKey;
  } else if (is_byte && is_final_byte(byte)) {
    finish_csi(byte);
  } else if (!is_byte || !take_sequence_byte(byte)) {
    break_off(unit);
  }
}

void KeyDecoder::feed_ss3(const Unit& unit) {
  const bool is_byte = unit.kind == Unit::Kind::kByte;
  const unsigned char byte = unit.bytes[0];
  if (is_byte && is_final_byte(byte)) {
    finish_ss3(byte);
  } else if (!is_byte || !take_sequence_byte(byte)) {
    break_off(unit);
  }
}

// The character behind a single shift goes with it, whole; a control breaks
// the shift off.
void KeyDecoder::feed_ss2(const Unit& unit) {
  const bool control = unit.kind == Unit::Kind::kControlOne ||
                       (unit.kind == Unit::Kind::kByte && (is_control_byte(unit.bytes[0]) || unit.bytes[0] == kDelete));
  if (control) {
    break_off(unit);
    return;
  }
  state_ = State::kGround;
  emit_key(kKeyIgnored);
}

void KeyDecoder::feed_linux_console_function_key(const Unit& unit) {
  const unsigned char byte = unit.bytes[0];
  if (unit.kind != Unit::Kind::kByte || !is_final_byte(byte)) {
    break_off(unit);
    return;
  }
  state_ = State::kGround;
  const bool function = byte >= 'A' && byte <= 'E' && !alt_;
  emit_key(function ? function_key(byte - 'A' + 1) : kKeyIgnored);
}

void KeyDecoder::feed_control_string(const Unit& unit) {
  const bool byte = unit.kind == Unit::Kind::kByte;
  const unsigned char b = unit.bytes[0];
  if (byte && b == kEscape) {
    state_ = State::kControlStringEscape;
  } else if ((byte && b == kBell) || (unit.kind == Unit::Kind::kControlOne && b == kStringTerminator)) {
    state_ = State::kGround;
    emit_key(kKeyIgnored);
  } else if ((byte && is_control_byte(b)) || unit.kind == Unit::Kind::kControlOne) {
    break_off(unit);
  }
  // Anything else is the string's own text.
}

void KeyDecoder::feed_control_string_escape(const Unit& unit) {
  emit_key(kKeyIgnored);
  if (unit.kind == Unit::Kind::kByte && unit.bytes[0] == '\\') {
    state_ = State::kGround;
    return;
  }
  // ESC and something other than the terminator: the string ends there,
  // and the ESC begins what follows.
  state_ = State::kEscape;
  alt_ = false;
  feed_unit(unit);
}

void KeyDecoder::feed_gap() {
  if (held_count_ > 0) flush_held();
  if (state_ == State::kGround) return;
  // A lone ESC is the Esc key; ESC ESC is Alt with Esc, ignored.
  emit_key(state_ == State::kEscape && !alt_ ? kKeyEsc : kKeyIgnored);
  state_ = State::kGround;
}

// Emits nothing for the part dropped, and inputs already in decoded_ stay. alt_ and the parameters
// need no reset, as the next sequence sets them.
void KeyDecoder::drop_sequence() {
  state_ = State::kGround;
  held_count_ = 0;
}

}  // namespace tamsk
