// The small sound address table that the index fuzz target walks, shared
// with the seed generator (which builds its index files over it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsk::fuzzing {

inline constexpr std::size_t kFuzzAddressHeader = 32 + 5 * 32 + 1;
inline constexpr std::size_t kFuzzAddressRecord = 189;
inline constexpr std::size_t kFuzzAddressNumber = 181;

// Seven rows numbered 5, 5, 7, -1, 0, 5, 2147483647, the fourth deleted.
std::vector<std::uint8_t> fuzz_address_table();

}  // namespace tamsk::fuzzing
