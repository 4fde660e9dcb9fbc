// The memory the process is given for its pool: one mapping taken at start,
// whose untouched pages cost nothing.
#pragma once

#include <cstddef>

namespace tamsk {

// Returns `size` bytes of zeroed memory aligned to a page, or nullptr.
void* reserve_memory(std::size_t size);
void return_memory(void* memory, std::size_t size);

}  // namespace tamsk
