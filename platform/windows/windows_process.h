// Standard output and process exit on Windows.
#pragma once

#include <windows.h>

#include <cstddef>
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
class WindowsConsoleOutput : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override;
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
