// The guarded copy out of a file view: a SIGBUS handler that jumps back out
// of a copy in progress, and passes every other bus error on.
#include "platform/view_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <cstring>

namespace tamsk {
namespace {

// The copy under way, if any: its jump point and the source range. One
// thread; the handler only reads these.
struct GuardedCopy {
  sigjmp_buf resume;
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
};

GuardedCopy* volatile active_copy = nullptr;
struct sigaction previous_action;
bool handler_installed = false;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  GuardedCopy* copy = active_copy;
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (copy != nullptr && address >= copy->begin && address < copy->end) {
    active_copy = nullptr;
    siglongjmp(copy->resume, 1);
  }
  // Not ours: the handler before takes over, and the faulting access runs
  // again under it.
  sigaction(SIGBUS, &previous_action, nullptr);
  handler_installed = false;
  (void)signal;
  (void)context;
}

bool install_handler() {
  if (handler_installed) return true;
  struct sigaction action = {};
  action.sa_sigaction = on_bus_error;
  // SA_NODEFER: jumping out of the handler leaves SIGBUS unblocked.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &previous_action) == 0) handler_installed = true;
  return handler_installed;
}

}  // namespace

bool copy_from_view(void* destination, const std::uint8_t* source, std::size_t n) {
  // Without the handler no copy is safe: the caller reads the file instead.
  if (!install_handler()) return false;
  GuardedCopy copy;
  copy.begin = source;
  copy.end = source + n;
  if (sigsetjmp(copy.resume, 0) != 0) return false;
  active_copy = &copy;
  std::memcpy(destination, source, n);
  active_copy = nullptr;
  return true;
}

}  // namespace tamsk
