// The stack guard: a logical 16 KB stack budget. Each guarded routine declares
// its frame on entry; a frame that would leave less than the 256-byte reserve
// ends the process with "Stack Overflow." and exit code 254.
#pragma once

namespace tamsk {

inline constexpr int kStackBudget = 16384;
inline constexpr int kStackReserve = 256;
inline constexpr int kStackOverflowExitCode = 254;

// A frame size is a logical allowance for the routine's locals as a 16-bit
// program holds them (texts and buffers at their full size, 2 or 4 bytes for
// each number and reference, rounded up), not what the compiler uses; each
// guarded routine names its own with the reason. The deepest chain in a run
// (main_sequence, renumber, locate_database: 64 + 64 + 256 bytes) stays far
// inside the budget.
//
// Returns when a frame of `frame_size` bytes fits; otherwise writes CR LF and
// "Stack Overflow." and ends the process at once: no close, nothing written
// back, only the terminal's settings put back.
void check_stack(int frame_size);

// Declares a routine's frame for as long as it runs.
class StackFrame {
 public:
  explicit StackFrame(int frame_size);
  ~StackFrame();
  StackFrame(const StackFrame&) = delete;
  StackFrame& operator=(const StackFrame&) = delete;

 private:
  int frame_size_;
};

}  // namespace tamsk
