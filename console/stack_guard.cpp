/*
 * Keeps a running total of declared frame sizes in the process state, raised and lowered by scope.
 */
#include "console/stack_guard.h"

#include "console/process_state.h"
#include "platform/platform.h"

namespace tamsk {

void check_stack(int frame_size) {
  ProcessState& state = process_state();
  // With 16000 bytes in use, a frame of 128 leaves exactly 256 and passes; 129 fails.
  if (kStackBudget - (state.stack_in_use + frame_size) >= kStackReserve) return;
  static constexpr char kMessage[] = "\r\nStack Overflow.";
  platform().console->write(kMessage, sizeof kMessage - 1);
  end_process(kStackOverflowExitCode);
}

StackFrame::StackFrame(int frame_size) : frame_size_(frame_size) {
  check_stack(frame_size);
  process_state().stack_in_use += frame_size;
}

StackFrame::~StackFrame() { process_state().stack_in_use -= frame_size_; }

}  // namespace tamsk
