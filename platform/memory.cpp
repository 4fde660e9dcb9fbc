#include "platform/memory.h"

#include <sys/mman.h>

namespace tamsk {

void* reserve_memory(std::size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // Large pages where the kernel has them: the index build's sort scatters
  // over megabytes of the pool, one small page's translation a store.
  ::madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

void return_memory(void* memory, std::size_t size) {
  if (memory != nullptr) ::munmap(memory, size);
}

}  // namespace tamsk
