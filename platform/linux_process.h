// Standard output and process exit on Linux.
#pragma once

#include "platform/process_exit.h"
#include "platform/terminal.h"

namespace tamsk {

// Writes with write(2) on descriptor 1, one call per write (retried only for
// the rest of a partial write); failures are ignored.
class LinuxConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
};

class LinuxProcessExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace tamsk
