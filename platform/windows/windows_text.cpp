/*
 * Converts in two calls each way, the first measuring the result and the second filling it; a
 * failed measurement gives an empty string.
 */
#include "platform/windows/windows_text.h"

#include <windows.h>

#include <cwchar>

namespace tamsk {

std::wstring wide_text(const std::string& text) {
  // The Win32 call rejects a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
  return out;
}

std::string narrow_text(const wchar_t* text) {
  // The length leaves out the terminating NUL, so none is counted into the result.
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace tamsk
