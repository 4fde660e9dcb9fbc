// The pool's memory on Windows: one region reserved and committed at start,
// whose pages are zero and take no physical memory until they are touched.
#include <windows.h>

#include "platform/memory.h"

namespace tamsk {

void* reserve_memory(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void return_memory(void* memory, std::size_t) {
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace tamsk
