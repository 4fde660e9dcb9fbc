// Ending the process with an exit code. The tests replace it with one that
// throws, so that an exit can be observed in the same process.
#pragma once

namespace tamsk {

class ProcessExit {
 public:
  virtual ~ProcessExit() = default;
  // Ends the process with the low byte of the code; never returns.
  [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace tamsk
