// The temporary key index as the main sequence sees it: naming the file,
// building it over a table, and opening it as the table's ordering index.
#pragma once

#include <string_view>

#include "table/declarations.h"

namespace tamsk {

// Copies the name into the declaration's file name (at most 87 characters).
void set_index_file(IndexDef& def, std::string_view name);

// Creates the index file of `def` from every record of `table`, replacing a
// file of that name. A file that cannot be created makes it do nothing.
// Leaves the table at its end position.
void build_index(TableDef& table, IndexDef& def, int unique);

// Opens the file named in `def` for exclusive use, checks it, attaches it to
// `table` and makes it the ordering index; the table switches to
// single-record mode. 2, 280, 281, 282.
void open_index(TableDef& table, IndexDef& def);

}  // namespace tamsk
