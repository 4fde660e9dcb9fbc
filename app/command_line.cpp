/*
 * Keeps the usage and version texts as arrays of lines and joins the one asked for with the
 * caller's line break. The result also decides what main does next: a text is written and the
 * process exits with 0, while an empty string sends it on to the run.
 */
#include "app/command_line.h"

#include <cstddef>
#include <string_view>

namespace tamsk {
namespace {

constexpr const char* kHelp[] = {
    "Usage: tamsk",
    "Repairs the address book of the Velmor communications program: finds the",
    "rows of address.dbf and group.dbf that share a number, and gives each",
    "duplicate a fresh number, stores the next free number in config.dbf and",
    "deletes the stale index file address.cdx or group.cdx.",
    "",
    "Run it in the Velmor directory. The tables are looked for there and in its",
    "DATA directory, whatever the letter case of their names.",
    "",
    "It asks \"Fix it? (y/n):\" for each table with duplicates before it changes",
    "anything; only y or Y repairs. Without a terminal or console every answer is no.",
    "Exit status: 0 a normal run, 1 a table not found, 2 a numbered report.",
    "",
    "  --help     show this text",
    "  --version  show the version and the licence",
    "",
    "The full manual: man tamsk (on Windows: tamsk.txt beside tamsk.exe).",
};

constexpr const char* kVersion[] = {
    "tamsk " TAMSK_VERSION,
    "Copyright (c) 2026 The Tamsk developers. MIT License: free to use, copy,",
    "change and pass on, without warranty (the LICENSE file).",
};

// The array's length is deduced as `n`, so lines can be added without keeping a count. Empty
// entries come out as blank lines.
template <std::size_t n>
std::string lines(const char* const (&text)[n], const std::string& line_break) {
  std::string out;
  for (const char* line : text) out += std::string(line) + line_break;
  return out;
}

}  // namespace

std::string command_line_text(int argc, const char* const* argv, const std::string& line_break) {
  // argc counts the program name, so `tamsk --help extra` has 3 and gets no text. The null test
  // must precede the string_view built from argv[1].
  if (argc != 2 || argv[1] == nullptr) return {};
  const std::string_view argument = argv[1];
  if (argument == "--help") return lines(kHelp, line_break);
  if (argument == "--version") return lines(kVersion, line_break);
  return {};
}

}  // namespace tamsk
