// Standard output and process exit on Windows.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "platform/terminal.h"

namespace tamsk {

// Writes with WriteFile on the standard output handle, one call per write
// (retried only for the rest of a partial write), never through the C
// runtime's text mode, so the bytes arrive as written whether standard
// output is the console, a file or a pipe; failures are ignored. Nothing is
// written once the control handler is ending the run.
// keep_off compares the standard handles by file identity with the files
// the names lead to, only when they are files on a disk.
//
// A message with a table's bytes that goes to a console is written as
// UTF-16 with WriteConsoleW, in one call: the program's text as the
// console's output code page reads it, each table byte as the character the
// console shows for it (table_text.h: its character in that code page when
// it is a single-byte one and the character no control, else the code page
// 437 character). So no byte of a name reaches the console as a control or
// as part of an escape sequence, whatever its mode. Into a file or a pipe
// the bytes go as they are.
//
// Where the text goes to a file or a device that is not the console (NUL),
// the console given to show_on() shows every write too, as it shows text
// written to it, so a run whose output is redirected still shows its
// questions and the echo of the keys there. A pipe's reader is taken to show
// it.
class WindowsConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
  void write_parts(std::span<const TextPart> parts) override;
  void keep_off(const std::vector<std::string>& dos_paths) override;
  // On the standard error handle, unless keep_off found it one of the files.
  void write_error_line(std::string_view line) override;
  // `console`: the console's screen buffer (CONOUT$), which shows the text
  // where it goes to a file or a device; nullptr: none.
  // REQUIRES: the handle stays open for every later write.
  void show_on(void* console);

 private:
  // Whether the text goes where the console does not show it: decided by
  // show_on and again by keep_off.
  void decide_shown();

  DWORD handle_ = STD_OUTPUT_HANDLE;  // or STD_ERROR_HANDLE; 0: nowhere
  bool error_kept_off_ = false;
  void* console_ = nullptr;
  bool shown_on_console_ = false;
};

// Ends the process with ExitProcess and the low byte of the code, after the
// wait for a key when the console window is the program's own
// (close_wait.h); waits for the control handler's end instead while it is
// ending the run.
class WindowsProcessExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace tamsk
