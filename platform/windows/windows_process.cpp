/*
 * Carries the program's text to standard output, or wherever it has been sent instead, and ends
 * the process. The choice of target is shared state: a handle number that keep_off can turn to
 * standard error or to nowhere, and a flag that decide_shown works out from it and from the
 * console given to show_on. Both writers fetch the handle again at each call and copy the text to
 * that console when the flag is set. Text with table bytes takes a path of its own, because a
 * console gets it as UTF-16 and a file or pipe gets it raw.
 */
#include "platform/windows/windows_process.h"

#include <windows.h>

#include <algorithm>

#include "platform/dos_path.h"
#include "platform/windows/close_wait.h"
#include "platform/table_text.h"
#include "platform/windows/control_handler.h"
#include "platform/windows/file_facts.h"
#include "platform/windows/windows_text.h"

namespace tamsk {

namespace {

// The identity of the file behind a standard handle; false when it is no
// file on a disk (a console, a pipe, NUL).
bool file_behind(DWORD which, FileIdentity* identity) {
  const HANDLE handle = ::GetStdHandle(which);
  HandleFacts facts;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !facts_of(handle, &facts) || !facts.regular()) {
    return false;
  }
  *identity = facts.identity;
  return true;
}

// The text of `parts` as the console is to show it, in UTF-16.
std::wstring console_text(std::span<const TextPart> parts) {
  const UINT code_page = ::GetConsoleOutputCP();
  CPINFO info;
  // Table bytes are converted one at a time, which gives a character only where one byte is a
  // whole character. In a multi-byte code page such as 65001 the lookup is skipped and
  // console_character gets 0.
  const bool single_byte = ::GetCPInfo(code_page, &info) && info.MaxCharSize == 1;
  std::wstring text;
  for (const TextPart& part : parts) {
    if (part.from_table) {
      for (const char c : part.bytes) {
        wchar_t in_code_page = 0;
        // MB_ERR_INVALID_CHARS makes a byte with no character in the code page fail here, so that
        // it too is passed on as 0.
        if (single_byte && ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &c, 1, &in_code_page, 1) != 1) {
          in_code_page = 0;
        }
        text += static_cast<wchar_t>(console_character(static_cast<unsigned char>(c), static_cast<char16_t>(in_code_page)));
      }
      continue;
    }
    const int length = static_cast<int>(part.bytes.size());
    // The first call only measures. MultiByteToWideChar fails on a length of 0, so an empty part
    // skips it and adds nothing below.
    const int n = length == 0 ? 0 : ::MultiByteToWideChar(code_page, 0, part.bytes.data(), length, nullptr, 0);
    if (n <= 0) {
      // The cast to unsigned char comes first because a signed char of 0xE9 would widen to 0xFFE9
      // instead of 0x00E9.
      for (const char c : part.bytes) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
      continue;
    }
    const std::size_t at = text.size();
    text.resize(at + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(code_page, 0, part.bytes.data(), length, text.data() + at, n);
  }
  return text;
}

// Writes UTF-16 text to a console in pieces; failures are ignored.
void write_console_text(HANDLE console, const std::wstring& text) {
  const wchar_t* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 14));
    // A success that wrote nothing also ends the loop, which would otherwise never finish.
    if (!::WriteConsoleW(console, at, piece, &wrote, nullptr) || wrote == 0) return;
    at += wrote;
    left -= wrote;
  }
}

// Writes every byte with WriteFile; failures are ignored.
void write_bytes(HANDLE output, const char* bytes, std::size_t n) {
  while (n > 0) {
    DWORD wrote = 0;
    // The cap keeps the cast exact: a length of 2^32 would become a DWORD of 0.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::WriteFile(output, bytes, piece, &wrote, nullptr) || wrote == 0) return;
    bytes += wrote;
    n -= wrote;
  }
}

// GetConsoleMode succeeds only on a console handle, so its result is the test and the mode itself
// is not used.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void WindowsConsoleOutput::write_parts(std::span<const TextPart> parts) {
  wait_if_run_ending();
  const bool has_table_bytes =
      std::any_of(parts.begin(), parts.end(), [](const TextPart& part) { return part.from_table && !part.bytes.empty(); });
  if (!has_table_bytes) {
    ConsoleOutput::write_parts(parts);  // through write()
    return;
  }
  const HANDLE output = handle_ == 0 ? nullptr : ::GetStdHandle(handle_);
  if (is_console(output)) {
    write_console_text(output, console_text(parts));
    return;
  }
  // The parts are joined first so that a message goes out in one write rather than one for each
  // part.
  std::string text;
  for (const TextPart& part : parts) text.append(part.bytes);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) write_bytes(output, text.data(), text.size());
  if (shown_on_console_) write_console_text(static_cast<HANDLE>(console_), console_text(parts));
}

void WindowsConsoleOutput::show_on(void* console) {
  console_ = console;
  decide_shown();
}

void WindowsConsoleOutput::decide_shown() {
  const HANDLE output = handle_ == 0 ? nullptr : ::GetStdHandle(handle_);
  // NUL is a character device but has no console mode, so it counts as no reader, as does a
  // handle_ of 0.
  const bool reaches_a_reader = output != nullptr && output != INVALID_HANDLE_VALUE &&
                                (is_console(output) || ::GetFileType(output) == FILE_TYPE_PIPE);
  shown_on_console_ = console_ != nullptr && !reaches_a_reader;
}

void WindowsConsoleOutput::write_error_line(std::string_view line) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error_kept_off_ || error == nullptr || error == INVALID_HANDLE_VALUE) return;
  write_bytes(error, line.data(), line.size());
}

void WindowsConsoleOutput::keep_off(const std::vector<std::string>& dos_paths) {
  FileIdentity output;
  FileIdentity error;
  const bool output_is_file = file_behind(STD_OUTPUT_HANDLE, &output);
  const bool error_is_file = file_behind(STD_ERROR_HANDLE, &error);
  if (!output_is_file && !error_is_file) return;
  bool output_kept_off = false;
  bool error_kept_off = false;
  for (const std::string& path : dos_paths) {
    std::string native;
    if (resolve_dos_path(path, &native) != 0) continue;
    const HANDLE named = open_for_facts(wide_text(native), false);
    if (named == INVALID_HANDLE_VALUE) continue;
    HandleFacts facts;
    if (facts_of(named, &facts) && facts.regular()) {
      // The flags gather over all paths, since each standard handle may match a different one.
      output_kept_off = output_kept_off || (output_is_file && facts.identity == output);
      error_kept_off = error_kept_off || (error_is_file && facts.identity == error);
    }
    ::CloseHandle(named);
  }
  error_kept_off_ = error_kept_off;
  // With both handles redirected into the same listed file, both flags are set and the text goes
  // nowhere but the console. The flag for that console depends on handle_, so it is decided
  // afterwards.
  if (output_kept_off) handle_ = error_kept_off ? 0 : STD_ERROR_HANDLE;
  decide_shown();
}

void WindowsConsoleOutput::write(const char* bytes, std::size_t n) {
  wait_if_run_ending();
  const HANDLE output = handle_ == 0 ? nullptr : ::GetStdHandle(handle_);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) write_bytes(output, bytes, n);
  if (shown_on_console_) write_bytes(static_cast<HANDLE>(console_), bytes, n);
}

// Only the low byte is passed on: 256 ends as 0 and -1 as 255.
void WindowsProcessExit::exit(int code) {
  wait_if_run_ending();
  wait_if_console_is_own();
  ::ExitProcess(static_cast<UINT>(code & 0xFF));
}

}  // namespace tamsk
