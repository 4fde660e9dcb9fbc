// The duplicate scan: walks a table in order of `number` and writes one line
// for every pair of rows that share a number.
#pragma once

#include <cstdint>

namespace tamsk {

// Each returns the number of rows the repair renumbers: k - 1 for every run
// of k rows that share a number, so 0 when no two rows of its table share a
// number. REQUIRES: the table is open with its temporary key index as active
// order. Leaves the table at its end position.
std::uint32_t scan_address_duplicates();
std::uint32_t scan_group_duplicates();

}  // namespace tamsk
