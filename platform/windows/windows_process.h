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
class WindowsConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
  void write_parts(std::span<const TextPart> parts) override;
  void keep_off(const std::vector<std::string>& dos_paths) override;

 private:
  DWORD handle_ = STD_OUTPUT_HANDLE;  // or STD_ERROR_HANDLE; 0: nowhere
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
