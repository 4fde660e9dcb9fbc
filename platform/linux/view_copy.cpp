// The guarded copy out of a file view. A SIGBUS handler that finds the
// faulting address inside the copy under way puts a page of zeros in place
// of the page the file no longer backs and notes the fault, so the copy runs
// to its end and reports failure; every other bus error goes on to the
// handler that was in place before. No jump buffer is set up per copy: the
// cost of a copy is two stores and a check.
#include "platform/view_copy.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tamsk {
namespace {

// The copy under way, if any, and whether it met a page the file no longer
// backs. One thread; the handler runs on it.
const std::uint8_t* volatile copy_begin = nullptr;
const std::uint8_t* volatile copy_end = nullptr;
volatile sig_atomic_t copy_faulted = 0;

struct sigaction previous_action;
bool handler_installed = false;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (address >= copy_begin && address < copy_end) {
    const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1));
    if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      copy_faulted = 1;
      return;  // the access runs again and reads zeros
    }
  }
  // Not ours (or no page to put in): the handler before takes over, and the
  // faulting access runs again under it.
  ::sigaction(SIGBUS, &previous_action, nullptr);
  handler_installed = false;
  (void)signal;
  (void)context;
}

bool install_handler() {
  if (handler_installed) return true;
  struct sigaction action = {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous_action) == 0) handler_installed = true;
  return handler_installed;
}

}  // namespace

bool copy_from_view(void* destination, const std::uint8_t* source, std::size_t n) {
  // Without the handler no copy is safe: the caller reads the file instead.
  if (!install_handler()) return false;
  copy_faulted = 0;
  copy_begin = source;
  copy_end = source + n;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(destination, source, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_begin = nullptr;
  copy_end = nullptr;
  return copy_faulted == 0;
}

}  // namespace tamsk
