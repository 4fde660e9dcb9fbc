// Console output: the utility's messages and line breaks, written unbuffered
// to standard output, one write each.
#pragma once

#include <string_view>

namespace tamsk {

// Makes standard output the destination of all console text. Called first.
void prepare_console();

// Writes every byte of `text` in one write; an empty text writes nothing.
// Failures are ignored.
void write_text(std::string_view text);

// Writes CR LF in one write.
void write_newline();

}  // namespace tamsk
