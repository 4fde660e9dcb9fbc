// The two command lines the program answers without a run: `tamsk --help`
// and `tamsk --version`. Every other command line, arguments or none, starts
// the run, which ignores them.
#pragma once

#include <string>

namespace tamsk {

// The text that the command line asks for, each line ended by `line_break`:
// the usage for exactly one argument `--help`, the version and licence for
// exactly one `--version`. Empty for every other command line: the run goes
// on.
std::string command_line_text(int argc, const char* const* argv, const std::string& line_break);

}  // namespace tamsk
