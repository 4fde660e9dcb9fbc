#include "platform/windows/close_wait.h"

#include <windows.h>

#include "platform/windows/file_facts.h"

namespace tamsk {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// A key alone that changes how others are read, not a key press.
bool is_modifier(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Reads console events until a key goes down; false when the console fails.
void read_until_key_press(HANDLE input) {
  for (;;) {
    INPUT_RECORD event;
    DWORD count = 0;
    if (!::ReadConsoleInputW(input, &event, 1, &count) || count == 0) return;
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
        !is_modifier(event.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

}  // namespace

bool wait_before_close(unsigned long console_processes, bool output_is_console) {
  return console_processes == 1 && output_is_console;
}

void wait_if_console_is_own() {
  DWORD processes[2];
  const DWORD count = ::GetConsoleProcessList(processes, 2);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!wait_before_close(count, is_console(output))) return;
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     not_inherited(), OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE) return;
  if (::GetConsoleMode(input, &mode)) {
    DWORD wrote = 0;
    ::WriteFile(output, kCloseWaitLine, sizeof kCloseWaitLine - 1, &wrote, nullptr);
    // Single keys without echo; Ctrl-C is a key here, so the run's exit
    // code stands.
    ::SetConsoleMode(input, mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    ::FlushConsoleInputBuffer(input);
    read_until_key_press(input);
    ::SetConsoleMode(input, mode);
  }
  ::CloseHandle(input);
}

}  // namespace tamsk
