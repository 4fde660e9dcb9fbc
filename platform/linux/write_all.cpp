#include "platform/linux/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ending_held.h"

namespace tamsk {

bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    // An ending that waits for a hold (a reader that takes nothing may
    // keep this write waiting) gets its turn: the rest of the text is lost.
    if (w < 0 && errno == EINTR && ending_waiting()) return false;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor the process was given set not to block: wait for room,
      // as a blocking one would.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && (errno != EINTR || ending_waiting())) return false;
      continue;
    }
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace tamsk
