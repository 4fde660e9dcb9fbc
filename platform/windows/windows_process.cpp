#include "platform/windows/windows_process.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/control_handler.h"

namespace tamsk {

void WindowsConsoleOutput::write(const char* bytes, std::size_t n) {
  wait_if_run_ending();
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::WriteFile(output, bytes, piece, &wrote, nullptr) || wrote == 0) return;
    bytes += wrote;
    n -= wrote;
  }
}

void WindowsProcessExit::exit(int code) {
  wait_if_run_ending();
  ::ExitProcess(static_cast<UINT>(code & 0xFF));
}

}  // namespace tamsk
