// The renumbering repair: gives every row of a run of shared numbers but the
// first a fresh number above all others, stores the next free number in
// config.dbf and deletes the table's stale compound index file.
#pragma once

#include <cstdint>
#include <string>

namespace tamsk {

// `rows_to_renumber` is what the table's scan counted (app/scan.h);
// `config_path` is where config.dbf was found (locate_database). The
// compound index file is looked for when it is erased.
// REQUIRES: the table is open with its temporary key index as active order,
// as its scan left it.
void renumber_addresses(std::uint32_t rows_to_renumber, const std::string& config_path);
void renumber_groups(std::uint32_t rows_to_renumber, const std::string& config_path);

}  // namespace tamsk
