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

}  // namespace tamsk
