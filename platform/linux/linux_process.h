// Standard output and process exit on Linux.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "platform/table_text.h"
#include "platform/terminal.h"

namespace tamsk {

// Told of every console write after it is made (the terminal, whose cursor
// the text may move, and which shows the text itself where standard output
// does not reach it).
class ConsoleWatcher {
 public:
  // The text of the write as a terminal shows it: the bytes written, but a
  // table's bytes as characters where they went to no terminal.
  virtual void console_written(const char* shown, std::size_t n) = 0;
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
//
// A table's bytes go out as they are unless the descriptor written is a
// terminal: then as code page 437 characters in UTF-8 under a UTF-8 locale,
// and in the visible form under any other (table_text.h,
// terminal_encoding.h).
class LinuxConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
  void write_parts(std::span<const TextPart> parts) override;
  void keep_off(const std::vector<std::string>& dos_paths) override;
  // On descriptor 2, unless keep_off found it one of the files.
  void write_error_line(std::string_view line) override;
  // REQUIRES: `watcher` outlives every later write; nullptr: none.
  void watch_with(ConsoleWatcher* watcher) { watcher_ = watcher; }

 private:
  // The form of a table's bytes on fd_, found at the first write that has
  // any and again after the text has moved.
  TableTextForm table_text_form();

  int fd_ = 1;  // standard output, standard error, or -1: nowhere
  bool error_kept_off_ = false;
  ConsoleWatcher* watcher_ = nullptr;
  std::optional<TableTextForm> form_;
};

class LinuxProcessExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace tamsk
