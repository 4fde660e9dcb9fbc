/*
 * Hands text to the platform's console: plain bytes directly, or copied behind a line break into
 * one buffer. A Message gathers its bytes in one string with runs noting their origin, and
 * write_message cuts that string into parts.
 */
#include "console/console.h"

#include "platform/platform.h"

namespace tamsk {

void prepare_console(const std::vector<std::string>& run_files) {
  platform().console->keep_off(run_files);
}

void write_text(std::string_view text) {
  if (text.empty()) return;
  platform().console->write(text.data(), text.size());
}

void write_message(std::string_view text) {
  std::string message;
  message.reserve(kLineBreak.size() + text.size());
  message.append(kLineBreak).append(text);
  platform().console->write(message.data(), message.size());
}

Message& Message::add(std::string_view bytes, bool from_table) {
  if (bytes.empty()) return *this;
  bytes_.append(bytes);
  // The constructor's first run makes back() valid. Adding 11 program bytes moves its end from 2
  // to 13; 5 table bytes then open a run ending at 18.
  if (runs_.back().from_table == from_table) {
    runs_.back().end = bytes_.size();
  } else {
    runs_.push_back(Run{bytes_.size(), from_table});
  }
  return *this;
}

void write_message(const Message& message) {
  std::vector<TextPart> parts;
  parts.reserve(message.runs_.size());
  const std::string_view bytes = message.bytes_;
  std::size_t start = 0;
  for (const Message::Run& run : message.runs_) {
    parts.push_back(TextPart{bytes.substr(start, run.end - start), run.from_table});
    start = run.end;
  }
  platform().console->write_parts(parts);
}

}  // namespace tamsk
