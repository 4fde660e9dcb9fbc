// Console output: the utility's messages and line breaks, written unbuffered
// to standard output, one write each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsk {

// Makes standard output the destination of all console text, unless it is
// one of the files `run_files` names (DOS paths of the tables and indexes
// the run reads and writes): then standard error is, or nothing when that is
// one of them too, so that no byte of the text ever reaches such a file.
// Called first.
void prepare_console(const std::vector<std::string>& run_files);

// Writes every byte of `text` in one write; an empty text writes nothing.
// Failures are ignored.
void write_text(std::string_view text);

// Writes CR LF in one write.
void write_newline();

}  // namespace tamsk
