/*
 * Turns the argument vector into one Command plus the text that goes with it, and prints nothing
 * itself. A single pass over the words keeps the one option found; only after it ends is that
 * option compared with the known spellings. Help and version texts are joined from line tables,
 * while complaints go through one helper that adds the usage line. The caller's line break is
 * passed down to every text built.
 */
#include "app/command_line.h"

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace tamsk {
namespace {

// Entries carry no line break, since lines() adds one to each. Statuses 3 and 64 repeat
// kDuplicatesFoundExitCode and kWrongUsageExitCode as plain text, so they must change together.
constexpr const char* kHelp[] = {
    "Usage: tamsk [--check]",
    "Repairs the address book of the Velmor communications program: finds the",
    "rows of address.dbf and group.dbf that share a number, and gives each",
    "duplicate a fresh number, stores the next free number in config.dbf and",
    "deletes the stale index file address.cdx or group.cdx.",
    "",
    "Run it in the Velmor directory. The tables are looked for there and in its",
    "DATA directory, whatever the letter case of their names.",
    "",
    "It asks \"Fix it? (y/n):\" for each table with duplicates before it changes",
    "anything; only y, Y or Yy repairs. Without a terminal or console every",
    "answer is no.",
    "Exit status: 0 a normal run, 1 a table not found, 2 a numbered report,",
    "3 duplicates found by --check, 64 an unknown option.",
    "",
    "  --check        scan both tables and write nothing: every table is opened",
    "                 for reading only, nothing is asked",
    "  -h, --help     show this text",
    "  -V, --version  show the version and the licence",
    "",
    "The full manual: man tamsk (on Windows: tamsk.txt beside tamsk.exe).",
};

// TAMSK_VERSION has to be a string literal, because it is joined to its neighbour at compile time.
constexpr const char* kVersion[] = {
    "tamsk " TAMSK_VERSION,
    "Copyright (c) 2026 The Tamsk developers. MIT License: free to use, copy,",
    "change and pass on, without warranty (the LICENSE file).",
};

constexpr char kUsage[] = "Usage: tamsk [--check | -h | --help | -V | --version]";

// An option is shown up to this many bytes.
constexpr std::size_t kShownArgumentBytes = 64;

template <std::size_t n>
std::string lines(const char* const (&text)[n], const std::string& line_break) {
  std::string out;
  for (const char* line : text) out += std::string(line) + line_break;
  return out;
}

// The option as a terminal can show it whatever it holds: printable ASCII
// as it is, every other byte as \x and two hex digits, cut after
// kShownArgumentBytes.
std::string shown_argument(std::string_view argument) {
  std::string shown;
  for (std::size_t i = 0; i < argument.size() && i < kShownArgumentBytes; ++i) {
    // Unsigned, so that a byte such as 0xE9 prints as \xe9 and not as a sign-extended negative
    // int.
    const auto byte = static_cast<unsigned char>(argument[i]);
    // The backslash is escaped too, as \x5c, so a typed \x41 cannot be mistaken for an escaped
    // byte.
    if (byte >= 32 && byte < 127 && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  // The limit counts bytes of the option, not characters shown: 64 bytes give no dots, 65 do.
  if (argument.size() > kShownArgumentBytes) shown += "...";
  return shown;
}

CommandLine wrong_usage(const std::string& complaint, const std::string& line_break) {
  return CommandLine{Command::kWrongUsage, "tamsk: " + complaint + line_break + kUsage + line_break};
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const std::string& line_break) {
  // An option begins with '-' and has more after it; "--" ends the options.
  // Every other word is no option and is passed over.
  std::string_view option;
  bool options_ended = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || argument.size() < 2 || argument[0] != '-') continue;
    // Tested before the word is stored, or "--" would itself be taken for an option.
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // A repeated option counts as a second one, so "-h -h" is refused.
    if (!option.empty()) {
      return wrong_usage("one option at most, not '" + shown_argument(option) + "' and '" +
                             shown_argument(argument) + "'",
                         line_break);
    }
    option = argument;
  }
  // Empty can stand for "none", since a stored option has at least two bytes.
  if (option.empty()) return CommandLine{};
  if (option == "--check") return CommandLine{Command::kCheck, {}};
  if (option == "-h" || option == "--help") return CommandLine{Command::kHelp, lines(kHelp, line_break)};
  if (option == "-V" || option == "--version") return CommandLine{Command::kVersion, lines(kVersion, line_break)};
  return wrong_usage("unknown option '" + shown_argument(option) + "'", line_break);
}

}  // namespace tamsk
