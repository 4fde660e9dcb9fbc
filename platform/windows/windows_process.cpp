#include "platform/windows/windows_process.h"

#include <windows.h>

#include <algorithm>

#include "platform/dos_path.h"
#include "platform/windows/close_wait.h"
#include "platform/windows/control_handler.h"
#include "platform/windows/file_facts.h"
#include "platform/windows/windows_text.h"

namespace tamsk {

namespace {

// The identity of the file behind a standard handle; false when it is no
// file on a disk (a console, a pipe, NUL).
bool file_behind(DWORD which, FileIdentity* identity) {
  const HANDLE handle = ::GetStdHandle(which);
  FileFacts facts;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !facts_of(handle, &facts) || !facts.regular()) {
    return false;
  }
  *identity = facts.identity;
  return true;
}

}  // namespace

void WindowsConsoleOutput::keep_off(const std::vector<std::string>& dos_paths) {
  FileIdentity output;
  if (!file_behind(STD_OUTPUT_HANDLE, &output)) return;
  FileIdentity error;
  const bool error_is_file = file_behind(STD_ERROR_HANDLE, &error);
  bool output_kept_off = false;
  bool error_kept_off = false;
  for (const std::string& path : dos_paths) {
    std::string native;
    if (resolve_dos_path(path, &native) != 0) continue;
    const HANDLE named = open_for_facts(wide_text(native), false);
    if (named == INVALID_HANDLE_VALUE) continue;
    FileFacts facts;
    if (facts_of(named, &facts) && facts.regular()) {
      output_kept_off = output_kept_off || facts.identity == output;
      error_kept_off = error_kept_off || (error_is_file && facts.identity == error);
    }
    ::CloseHandle(named);
  }
  if (output_kept_off) handle_ = error_kept_off ? 0 : STD_ERROR_HANDLE;
}

void WindowsConsoleOutput::write(const char* bytes, std::size_t n) {
  wait_if_run_ending();
  if (handle_ == 0) return;
  const HANDLE output = ::GetStdHandle(handle_);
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
  wait_if_console_is_own();
  ::ExitProcess(static_cast<UINT>(code & 0xFF));
}

}  // namespace tamsk
