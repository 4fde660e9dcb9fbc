// The stack guard: a logical 16 KB stack budget. Each guarded routine declares
// its frame on entry; a frame that would leave less than the 256-byte reserve
// ends the process with "Stack Overflow." and exit code 254.
#pragma once

namespace tamsk {

inline constexpr int kStackBudget = 16384;
inline constexpr int kStackReserve = 256;
inline constexpr int kStackOverflowExitCode = 254;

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
