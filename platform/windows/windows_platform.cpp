// The Windows services put in place for the program's run.
#include <windows.h>

#include <memory>

#include "platform/no_terminal.h"
#include "platform/platform.h"
#include "platform/windows/control_handler.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_process.h"

namespace tamsk {

bool prepare_process() {
  // A failing disk or a crash ends in an error code or the process's end,
  // never in a dialog box that waits for a user who may not be there.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  install_control_handler();
  // Handles are not descriptors: a closed standard handle is never given to
  // a file the program opens, so there is nothing to open in its place.
  return true;
}

namespace {

WindowsConsoleOutput& windows_console() {
  static WindowsConsoleOutput console;
  return console;
}

}  // namespace

ConsoleOutput& standard_output() { return windows_console(); }

ProcessExit& standard_exit() {
  static WindowsProcessExit exit;
  return exit;
}

bool write_standard_output(std::string_view text) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  const char* bytes = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
    if (!::WriteFile(output, bytes, piece, &wrote, nullptr) || wrote == 0) return false;
    bytes += wrote;
    n -= wrote;
  }
  return true;
}

const char* text_line_break() { return "\r\n"; }

void install_platform(TerminalUse use) {
  static WindowsFiles files;
  static NoKeyboard no_keyboard;
  static NoScreen no_screen;
  // Kept for the whole run; the exit sequence restores the console through
  // Screen::restore, so its destructor need not run.
  static std::unique_ptr<WindowsConsole> console =
      use == TerminalUse::kMayAsk ? WindowsConsole::open() : nullptr;
  Platform& p = platform();
  p.files = &files;
  p.console = &standard_output();
  p.exit = &standard_exit();
  if (console) {
    p.keyboard = console.get();
    p.screen = console.get();
    windows_console().show_on(console->screen_buffer());
  } else {
    p.keyboard = &no_keyboard;
    p.screen = &no_screen;
  }
}

// Share mode 0 keeps other programs out of an open table: no lease is held.
void forget_all_write_leases() {}

}  // namespace tamsk
