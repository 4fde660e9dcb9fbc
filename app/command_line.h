// The command line. The program takes no operands: a word that is not an
// option is passed over, as the program always has. Of the options, --check
// runs the scan alone, writing nothing; -h or --help and -V or --version
// answer without a run; any other option, or a second one, ends with a
// usage line before any file is opened.
#pragma once

#include <string>

namespace tamsk {

// What a command line asks for.
enum class Command {
  kRun,         // no option
  kCheck,       // --check
  kHelp,        // -h, --help
  kVersion,     // -V, --version
  kWrongUsage,  // any other option, or more than one
};

struct CommandLine {
  Command command = Command::kRun;
  // kHelp and kVersion: the text for standard output; kWrongUsage: the lines
  // for standard error, the option named as a terminal can show it. Each
  // line is ended by the line break given.
  std::string text;
};

// The exit status of a wrong command line.
inline constexpr int kWrongUsageExitCode = 64;
// The exit status when the text of --help or --version could not be
// written whole.
inline constexpr int kOutputFailedExitCode = 74;

CommandLine parse_command_line(int argc, const char* const* argv, const std::string& line_break);

}  // namespace tamsk
