/*
 * Turns console key events into queued key codes and moves the text cursor, through two handles of
 * its own. A request for a key runs from read_key through key_waiting to read_events, which
 * decodes a batch of events into keys_; read_key then takes from that queue. Failure and end of
 * input share the flag ended_, which stops further waiting. The first request for a key or the
 * cursor's position also changes the input mode, and the destructor puts it back before the
 * handles close.
 */
#include "platform/windows/windows_console.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/console_keys.h"
#include "platform/windows/console_settings.h"
#include "platform/windows/file_facts.h"

namespace tamsk {
namespace {

// How long key_waiting waits for an event before it says no.
constexpr DWORD kKeyPoll = 20;
// Events read at once.
constexpr DWORD kEventsPerRead = 64;
// The PC's marker of a hidden cursor in the shape's start line.
constexpr std::uint16_t kHiddenCursor = 0x2000;

// True while a WindowsConsole exists; open then refuses a second, since the calls that restore the
// settings name no console.
bool console_open = false;

HANDLE open_console_file(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, not_inherited(),
                       OPEN_EXISTING, 0, nullptr);
}

// The byte of `character` in the console's input code page, or -1.
int byte_in_console_code_page(char16_t character) {
  const UINT code_page = ::GetConsoleCP();
  const wchar_t text[1] = {static_cast<wchar_t>(character)};
  char bytes[8];
  BOOL lost = FALSE;
  // UTF-7 and UTF-8 take no lost-character flag; they give no single byte
  // for anything but ASCII either.
  const bool utf = code_page == CP_UTF7 || code_page == CP_UTF8;
  const int n = ::WideCharToMultiByte(code_page, utf ? 0 : WC_NO_BEST_FIT_CHARS, text, 1, bytes, sizeof bytes,
                                      nullptr, utf ? nullptr : &lost);
  // A character of several bytes, or one the code page would replace with a default, has no key
  // byte.
  if (n != 1 || lost) return -1;
  return static_cast<unsigned char>(bytes[0]);
}

}  // namespace

std::unique_ptr<WindowsConsole> WindowsConsole::open() {
  if (console_open) return nullptr;
  const HANDLE input = open_console_file(L"CONIN$");
  if (input == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE output = open_console_file(L"CONOUT$");
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
    ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    return nullptr;
  }
  keep_console(input, output);
  console_open = true;
  return std::unique_ptr<WindowsConsole>(new WindowsConsole(input, output));
}

WindowsConsole::WindowsConsole(void* input, void* output) : input_(input), output_(output) {}

WindowsConsole::~WindowsConsole() {
  // Both calls come before the handles close, because keep_console was given these same handles.
  restore();
  release_console();
  console_open = false;
  ::CloseHandle(static_cast<HANDLE>(input_));
  ::CloseHandle(static_cast<HANDLE>(output_));
}

// The mode is set only when the program first wants a key or the cursor: a
// run that asks nothing leaves the console alone.
void WindowsConsole::enter_key_mode() {
  if (key_mode_ || ended_) return;
  // Set before the attempt, so a refused mode change is not tried again; it ends the input
  // instead.
  key_mode_ = true;
  if (!change_console_mode(ENABLE_PROCESSED_INPUT)) ended_ = true;
}

void WindowsConsole::restore() { restore_console_settings(); }

void WindowsConsole::read_events(unsigned long timeout_ms) {
  const HANDLE input = static_cast<HANDLE>(input_);
  const DWORD waited = ::WaitForSingleObject(input, timeout_ms);
  if (waited == WAIT_TIMEOUT) return;
  DWORD count = 0;
  INPUT_RECORD events[kEventsPerRead];
  // ReadConsoleInputW would block on an empty queue, hence the count first. With 100 events
  // waiting, 64 are read and the other 36 stay for the next call.
  if (waited != WAIT_OBJECT_0 || !::GetNumberOfConsoleInputEvents(input, &count) ||
      (count > 0 && !::ReadConsoleInputW(input, events, std::min(count, kEventsPerRead), &count))) {
    ended_ = true;  // the console has gone: no more input will come
    return;
  }
  for (DWORD i = 0; i < count && !ended_; ++i) {
    if (events[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& record = events[i].Event.KeyEvent;
    ConsoleKeyEvent event;
    event.key_down = record.bKeyDown != 0;
    event.repeat_count = record.wRepeatCount;
    event.virtual_key = record.wVirtualKeyCode;
    event.scan_code = record.wVirtualScanCode;
    event.character = static_cast<char16_t>(record.uChar.UnicodeChar);
    event.control_state = record.dwControlKeyState;
    const int byte = event.character == 0 ? 0 : byte_in_console_code_page(event.character);
    const KeyCode key = key_of_console_event(event, byte);
    if (key == kKeyEndOfInput) {
      ended_ = true;
    } else if (key != kNoKey) {
      // A held key can arrive as one event with a count: 3 queues the key three times, and 0 still
      // queues it once.
      for (int n = 0; n < std::max(event.repeat_count, 1); ++n) keys_.push(key);
    }
  }
}

bool WindowsConsole::key_waiting() {
  enter_key_mode();
  if (!keys_.empty() || ended_) return true;
  read_events(kKeyPoll);
  return !keys_.empty() || ended_;
}

KeyCode WindowsConsole::read_key() {
  while (!key_waiting()) {
  }
  return keys_.take();
}

CursorPosition WindowsConsole::cursor() {
  enter_key_mode();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(static_cast<HANDLE>(output_), &info)) return last_;
  // The buffer row becomes a window row: a cursor at 110 with the window's top at 100 gives 10,
  // and one scrolled out above gives 0.
  last_.row = std::clamp(info.dwCursorPosition.Y - info.srWindow.Top, 0, kLastRow);
  last_.column = std::clamp(static_cast<int>(info.dwCursorPosition.X), 0, kLastColumn);
  return last_;
}

void WindowsConsole::set_cursor(CursorPosition position) {
  enter_key_mode();
  position.row = std::clamp(position.row, 0, kLastRow);
  position.column = std::clamp(position.column, 0, kLastColumn);
  // Kept before the console is asked, so cursor() can still answer with this place when its own
  // query fails.
  last_ = position;
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE output = static_cast<HANDLE>(output_);
  if (!::GetConsoleScreenBufferInfo(output, &info)) return;
  COORD place;
  // A buffer narrower than the screen limits the move: column 70 in a buffer 60 wide goes to 59,
  // though last_ keeps 70.
  place.X = static_cast<SHORT>(std::min<int>(position.column, info.dwSize.X - 1));
  place.Y = static_cast<SHORT>(std::min<int>(info.srWindow.Top + position.row, info.dwSize.Y - 1));
  ::SetConsoleCursorPosition(output, place);
}

CursorShape WindowsConsole::cursor_shape() {
  CONSOLE_CURSOR_INFO info;
  if (!::GetConsoleCursorInfo(static_cast<HANDLE>(output_), &info)) return CursorShape{};
  const auto size = static_cast<std::uint16_t>(std::clamp<DWORD>(info.dwSize, 1, 100));
  return CursorShape{true, static_cast<std::uint16_t>(size | (info.bVisible ? 0 : kHiddenCursor))};
}

void WindowsConsole::set_cursor_shape(CursorShape shape) {
  if (!shape.known) return;
  CONSOLE_CURSOR_INFO info;
  // Only the low byte is the size; 0 becomes 1, as Windows takes sizes from 1 to 100.
  info.dwSize = std::clamp<DWORD>(shape.lines & 0xFF, 1, 100);
  info.bVisible = (shape.lines & kHiddenCursor) == 0;
  ::SetConsoleCursorInfo(static_cast<HANDLE>(output_), &info);
}

}  // namespace tamsk
