// The keys a keyboard has read and not yet handed out, and the Insert toggle
// they flip as they are handed out: the same for the terminal on Linux and
// the console on Windows.
#pragma once

#include <deque>

#include "platform/terminal.h"

namespace tamsk {

class KeyQueue {
 public:
  void push(KeyCode key) { keys_.push_back(key); }
  bool empty() const { return keys_.empty(); }

  // The next key, in the order pushed; every Ins flips the toggle as it goes
  // out, as the PC's keyboard keeps it. kKeyEndOfInput when none is left
  // (the caller's input has ended).
  KeyCode take() {
    if (keys_.empty()) return kKeyEndOfInput;
    const KeyCode key = keys_.front();
    keys_.pop_front();
    if (key == kKeyInsert) insert_on_ = !insert_on_;
    return key;
  }

  // Off at start.
  bool insert_on() const { return insert_on_; }

 private:
  std::deque<KeyCode> keys_;
  bool insert_on_ = false;
};

}  // namespace tamsk
