// The Linux services put in place for the program's run.
#include <unistd.h>

#include <memory>

#include "platform/linux/linux_files.h"
#include "platform/linux/linux_process.h"
#include "platform/linux/linux_terminal.h"
#include "platform/linux/signal_handlers.h"
#include "platform/linux/standard_descriptors.h"
#include "platform/linux/write_all.h"
#include "platform/no_terminal.h"
#include "platform/platform.h"

namespace tamsk {
namespace {

LinuxConsoleOutput& linux_console() {
  static LinuxConsoleOutput console;
  return console;
}

}  // namespace

bool prepare_process() {
  // The descriptors before all else: nothing may be opened ahead of them.
  const bool descriptors = open_standard_descriptors();
  install_signal_handlers();
  return descriptors;
}

ConsoleOutput& standard_output() { return linux_console(); }

ProcessExit& standard_exit() {
  static LinuxProcessExit exit;
  return exit;
}

bool write_standard_output(std::string_view text) { return write_all(STDOUT_FILENO, text.data(), text.size()); }

const char* text_line_break() { return "\n"; }

void install_platform(TerminalUse use) {
  static LinuxFiles files;
  static NoKeyboard no_keyboard;
  static NoScreen no_screen;
  // Kept for the whole run; the exit sequence restores the terminal through
  // Screen::restore, so its destructor need not run.
  static std::unique_ptr<LinuxTerminal> terminal =
      use == TerminalUse::kMayAsk ? LinuxTerminal::open() : nullptr;
  LinuxConsoleOutput& console = linux_console();
  Platform& p = platform();
  p.files = &files;
  p.console = &console;
  p.exit = &standard_exit();
  if (terminal) {
    p.keyboard = terminal.get();
    p.screen = terminal.get();
    console.watch_with(terminal.get());
  } else {
    p.keyboard = &no_keyboard;
    p.screen = &no_screen;
  }
}

}  // namespace tamsk
