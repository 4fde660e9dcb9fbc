// The renumbering repair: gives every row of a run of shared numbers but the
// first a fresh number above all others, stores the next free number in
// config.dbf and deletes the table's stale compound index file.
#pragma once

namespace tamsk {

// REQUIRES: the table is open with its temporary key index as active order,
// and the config path has been located.
void renumber_addresses();
void renumber_groups();

}  // namespace tamsk
