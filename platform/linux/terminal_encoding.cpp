/*
 * Decides whether text is UTF-8 by reducing a locale or codeset name to its bare codeset. The
 * first locale_encoding call switches LC_CTYPE to the environment's locale, asks the C library and
 * switches back. The answer is cached, so later changes to the environment have no effect.
 */
#include "platform/linux/terminal_encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>

namespace tamsk {
namespace {

// The locale name the environment gives for LC_CTYPE, as setlocale reads it.
std::string_view environment_locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

TerminalEncoding find_locale_encoding() {
  const char* current = ::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string returned here.
  const std::string previous = current != nullptr ? current : "C";
  TerminalEncoding encoding;
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    encoding = encoding_of_locale_name(::nl_langinfo(CODESET));
  } else {
    encoding = encoding_of_locale_name(environment_locale());
  }
  ::setlocale(LC_CTYPE, previous.c_str());
  return encoding;
}

}  // namespace

TerminalEncoding encoding_of_locale_name(std::string_view name) {
  // "de_DE.UTF-8@euro" is cut to "UTF-8" and folded to "utf8"; a name without a dot is taken
  // whole, so "C" gives kSingleByte.
  const std::size_t dot = name.find('.');
  std::string_view codeset = dot == std::string_view::npos ? name : name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (const char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded == "utf8" ? TerminalEncoding::kUtf8 : TerminalEncoding::kSingleByte;
}

TerminalEncoding locale_encoding() {
  static const TerminalEncoding encoding = find_locale_encoding();
  return encoding;
}

}  // namespace tamsk
