// Whether the terminal's text is UTF-8 or one byte a character, as the
// locale says: the console output, the key decoder and the followed cursor
// all go by it.
#pragma once

#include <string_view>

namespace tamsk {

enum class TerminalEncoding {
  kSingleByte,  // one byte a character; 128 to 159 are C1 controls
  kUtf8,
};

// The encoding of the locale the environment names for LC_CTYPE: the C
// library's codeset for it (setlocale, nl_langinfo) when that locale is
// installed, otherwise the codeset in the name of the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty. Found once; the process's
// own locale is left as it was.
TerminalEncoding locale_encoding();

// The encoding a locale name ("de_DE.UTF-8@euro", "C.utf8") or a codeset
// ("UTF-8") names: UTF-8 when its codeset is UTF-8 in any spelling.
TerminalEncoding encoding_of_locale_name(std::string_view name);

// A byte 128 to 191, which continues a UTF-8 character.
inline bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 character that `b` begins (2 to 4); 1 when it
// begins none (ASCII, a continuation byte, or a byte no character begins
// with).
inline int utf8_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

}  // namespace tamsk
