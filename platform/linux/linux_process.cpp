#include "platform/linux/linux_process.h"

#include <unistd.h>

#include "platform/linux/write_all.h"

namespace tamsk {

void LinuxConsoleOutput::write(const char* bytes, std::size_t n) {
  write_all(STDOUT_FILENO, bytes, n);
  if (watcher_ != nullptr) watcher_->console_written(bytes, n);
}

void LinuxProcessExit::exit(int code) { ::_exit(code & 0xFF); }

}  // namespace tamsk
