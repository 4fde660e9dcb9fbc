// Finds Velmor's files in the current directory or in DATA\, and the report
// written when a table is missing.
#pragma once

#include <string>
#include <string_view>

namespace tamsk {

// Path variables and file names hold at most this many characters.
inline constexpr std::size_t kPathLength = 128;

// Looks for an ordinary file `name` in the current directory, then as
// "DATA\" + name. On success `path` receives the name as found (bare, or with
// the "DATA\" prefix, cut to 128 characters) and the result is true; otherwise
// `path` keeps what it held. Writes nothing.
bool locate_database(std::string_view name, std::string& path);

// Writes the four-line report that table `name` cannot be found.
void report_missing_database(std::string_view name);

}  // namespace tamsk
