#include "platform/windows/console_settings.h"

#include <atomic>

namespace tamsk {
namespace {

// The saved values are written before g_input is published and not again
// while a console is kept; the handler reads them only through g_input.
DWORD g_saved_mode = 0;
CONSOLE_CURSOR_INFO g_saved_cursor{};
bool g_cursor_known = false;
HANDLE g_output = INVALID_HANDLE_VALUE;
std::atomic<HANDLE> g_input{INVALID_HANDLE_VALUE};
std::atomic<bool> g_changed{false};

}  // namespace

void keep_console(HANDLE input, HANDLE output) {
  g_saved_mode = 0;
  ::GetConsoleMode(input, &g_saved_mode);
  g_cursor_known = ::GetConsoleCursorInfo(output, &g_saved_cursor) != 0;
  g_output = output;
  g_changed.store(false);
  g_input.store(input);
}

void release_console() {
  g_input.store(INVALID_HANDLE_VALUE);
  g_changed.store(false);
}

bool change_console_mode(DWORD mode) {
  const HANDLE input = g_input.load();
  if (input == INVALID_HANDLE_VALUE) return false;
  g_changed.store(true);
  if (::SetConsoleMode(input, mode)) return true;
  g_changed.store(false);
  return false;
}

void restore_console_settings() {
  const HANDLE input = g_input.load();
  if (input == INVALID_HANDLE_VALUE) return;
  if (g_changed.load()) ::SetConsoleMode(input, g_saved_mode);
  if (g_cursor_known) ::SetConsoleCursorInfo(g_output, &g_saved_cursor);
}

}  // namespace tamsk
