// Console output: the utility's messages, each a line break and its text,
// written unbuffered to standard output in one write each.
#pragma once

#include <cstddef>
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

// The line break that begins every message: CR LF.
inline constexpr std::string_view kLineBreak = "\r\n";

// Writes every byte of `text` in one write; an empty text writes nothing.
// For the bytes of the reply editor (its echo, its carriage return); the
// program's messages go through write_message. Failures are ignored.
void write_text(std::string_view text);

// A message that holds bytes read from a table (a name) beside the
// program's own text, behind its line break. Into a file or a pipe it is
// written byte for byte; on a terminal the table's bytes are shown as
// characters, never as control (platform/table_text.h).
//
// Example:
//   write_message(Message().text("Duplicate: ").table_text(name));
class Message {
 public:
  Message() : bytes_(kLineBreak), runs_{Run{kLineBreak.size(), false}} {}
  Message& text(std::string_view program_text) { return add(program_text, false); }
  Message& table_text(std::string_view table_bytes) { return add(table_bytes, true); }

 private:
  friend void write_message(const Message& message);

  Message& add(std::string_view bytes, bool from_table);

  // Where each run of bytes ends in bytes_, and where it came from.
  struct Run {
    std::size_t end;
    bool from_table;
  };
  std::string bytes_;
  std::vector<Run> runs_;
};

// Writes one message, its line break and its text, in one write: the cursor
// stays behind the text. An empty text writes the line break alone (an empty
// line). Failures are ignored.
void write_message(std::string_view text);
void write_message(const Message& message);

}  // namespace tamsk
