// The renumbering repair: gives every row of a run of shared numbers but the
// first a fresh number above all others, stores the next free number in
// config.dbf and deletes the table's stale compound index file.
#pragma once

#include <cstdint>

namespace tamsk {

// `rows_to_renumber` is what the table's scan counted (app/scan.h).
// REQUIRES: the table is open with its temporary key index as active order,
// as its scan left it, and the config path has been located.
void renumber_addresses(std::uint32_t rows_to_renumber);
void renumber_groups(std::uint32_t rows_to_renumber);

}  // namespace tamsk
