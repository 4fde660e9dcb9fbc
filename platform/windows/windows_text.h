// Names between the program's 8-bit strings (UTF-8, which ASCII names are)
// and the UTF-16 of the wide Win32 calls.
#pragma once

#include <string>

namespace tamsk {

std::wstring wide_text(const std::string& text);
std::string narrow_text(const wchar_t* text);

}  // namespace tamsk
