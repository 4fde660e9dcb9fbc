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

void write_newline() { platform().console->write("\r\n", 2); }

}  // namespace tamsk
