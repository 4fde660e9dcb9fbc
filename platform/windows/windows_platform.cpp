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

ConsoleOutput& standard_output() {
  static WindowsConsoleOutput console;
  return console;
}

ProcessExit& standard_exit() {
  static WindowsProcessExit exit;
  return exit;
}

const char* text_line_break() { return "\r\n"; }

void install_platform() {
  static WindowsFiles files;
  static NoKeyboard no_keyboard;
  static NoScreen no_screen;
  // Kept for the whole run; the exit sequence restores the console through
  // Screen::restore, so its destructor need not run.
  static std::unique_ptr<WindowsConsole> console = WindowsConsole::open();
  Platform& p = platform();
  p.files = &files;
  p.console = &standard_output();
  p.exit = &standard_exit();
  if (console) {
    p.keyboard = console.get();
    p.screen = console.get();
  } else {
    p.keyboard = &no_keyboard;
    p.screen = &no_screen;
  }
}

}  // namespace tamsk
