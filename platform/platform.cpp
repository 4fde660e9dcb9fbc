#include "platform/platform.h"

#include <cstdlib>

#include "platform/linux_files.h"
#include "platform/linux_process.h"
#include "platform/no_terminal.h"

namespace tamsk {

Platform& platform() {
  static Platform instance;
  return instance;
}

void end_process(int code) {
  platform().exit->exit(code);
  std::abort();  // an exit that returned: not reachable with a correct ProcessExit
}

void install_linux_platform() {
  static LinuxFiles files;
  static LinuxConsoleOutput console;
  static LinuxProcessExit exit;
  static NoKeyboard keyboard;
  static NoScreen screen;
  Platform& p = platform();
  p.files = &files;
  p.console = &console;
  p.exit = &exit;
  p.keyboard = &keyboard;
  p.screen = &screen;
}

}  // namespace tamsk
