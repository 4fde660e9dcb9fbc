// The small sound address table that the index fuzz target walks, shared
// with the seed generator (which builds its index files over it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/dbf_writer.h"

namespace tamsk::fuzzing {

// Seven rows numbered 5, 5, 7, -1, 0, 5, 2147483647, the fourth deleted.
std::vector<std::uint8_t> fuzz_address_table();

}  // namespace tamsk::fuzzing
