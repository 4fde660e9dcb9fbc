// The pool's memory on Linux: one private anonymous mapping taken at start,
// whose pages are zero and take no physical memory until they are touched.
#include "platform/memory.h"

#include <sys/mman.h>

namespace tamsk {

void* reserve_memory(std::size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void return_memory(void* memory, std::size_t size) {
  if (memory != nullptr) ::munmap(memory, size);
}

}  // namespace tamsk
