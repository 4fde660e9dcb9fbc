// Standard output and process exit on Linux.
#pragma once

#include <cstddef>

#include "platform/process_exit.h"
#include "platform/terminal.h"

namespace tamsk {

// Told of every console write after it is made (the terminal, whose cursor
// the text may move).
class ConsoleWatcher {
 public:
  virtual void console_written(const char* bytes, std::size_t n) = 0;

 protected:
  ~ConsoleWatcher() = default;
};

// Writes with write(2) on descriptor 1, one call per write (retried only for
// the rest of a partial write); failures are ignored.
class LinuxConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
  // REQUIRES: `watcher` outlives every later write; nullptr: none.
  void watch_with(ConsoleWatcher* watcher) { watcher_ = watcher; }

 private:
  ConsoleWatcher* watcher_ = nullptr;
};

class LinuxProcessExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace tamsk
