#include "platform/windows/control_handler.h"

#include <windows.h>

#include <atomic>

#include "platform/created_files.h"
#include "platform/ending_held.h"
#include "platform/windows/console_settings.h"

namespace tamsk {
namespace {

std::atomic<bool> g_ending{false};

BOOL WINAPI on_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  g_ending.store(true);
  // Taken once the program's step under way (a file made and noted, a
  // record written in pieces) is whole, and held to the end: nothing is
  // begun while the clean-up runs or after it.
  EndingHeld held;
  erase_created_files();
  restore_console_settings();
  ::TerminateProcess(::GetCurrentProcess(), kControlCExitCode);
  return TRUE;
}

}  // namespace

void install_control_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
}

bool run_ending() { return g_ending.load(); }

void wait_if_run_ending() {
  while (g_ending.load()) ::Sleep(INFINITE);
}

}  // namespace tamsk
