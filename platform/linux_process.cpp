/*
 * Sends console bytes unbuffered to descriptor 1 and ends the process with _exit, which runs no
 * exit handlers and flushes no stdio buffers.
 */
#include "platform/linux_process.h"

#include <unistd.h>

#include <cerrno>

namespace tamsk {

void LinuxConsoleOutput::write(const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Only the low eight bits are passed on, so 256 becomes 0.
void LinuxProcessExit::exit(int code) { ::_exit(code & 0xFF); }

}  // namespace tamsk
