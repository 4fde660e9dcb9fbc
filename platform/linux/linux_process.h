// Standard output and process exit on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "platform/terminal.h"

namespace tamsk {

// Told of every console write after it is made (the terminal, whose cursor
// the text may move).
class ConsoleWatcher {
 public:
  virtual void console_written(const char* bytes, std::size_t n) = 0;
  // The console text goes to descriptor `fd` from now on (-1: nowhere).
  virtual void console_moved(int fd) = 0;

 protected:
  ~ConsoleWatcher() = default;
};

// Writes with write(2) on descriptor 1, one call per write (retried only for
// the rest of a partial write); failures are ignored. keep_off compares
// standard output and standard error by device and inode with the files the
// names lead to, only when they are regular files (a terminal, pipe or
// /dev/null holds no table).
class LinuxConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
  void keep_off(const std::vector<std::string>& dos_paths) override;
  // REQUIRES: `watcher` outlives every later write; nullptr: none.
  void watch_with(ConsoleWatcher* watcher) { watcher_ = watcher; }

 private:
  int fd_ = 1;  // standard output, standard error, or -1: nowhere
  ConsoleWatcher* watcher_ = nullptr;
};

class LinuxProcessExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace tamsk
