// Judges the bytes at the start of a table file: the 32-byte header, and the
// field descriptors against the declaration. open_table (table.cpp) reads
// the bytes and opens the table on what these routines make of them; the
// layout is dbf_header.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/dbf_header.h"
#include "table/declarations.h"

namespace tamsk {

// What opening takes from the 32 header bytes.
struct TableHeader {
  std::uint8_t rewritten[dbf::kRewrittenHeaderBytes] = {};  // bytes 0 to 11 as read
  std::uint32_t record_count = 0;                          // below 0xFFFFFFFF
  std::uint32_t header_length = 0;                         // 32 or more
  std::uint32_t record_length = 0;                         // 1 to 16378
  bool with_memo = false;                                  // version 0x83
};

// Judges the first `n` bytes of a table file. 0, with *header filled, when
// they begin with a header this layer opens; otherwise the number the open
// ends with, the first of: 256 (fewer than 32 bytes), 257 (a version other
// than 0x03 and 0x83), 276 (a record length of 0 or above 16378), 257 (a
// header length below 32, or a record count of 0xFFFFFFFF).
int decode_table_header(const std::uint8_t* bytes, std::size_t n, TableHeader* header);

// Binds each field of `def` to the first of the descriptors (the `n` bytes
// from offset 32 up to the header length) that names it, setting its offset.
// 0, or the number the open ends with at the first field that cannot be
// bound: 291 (no descriptor names it), 290 (its descriptor has another
// length), 257 (it does not lie wholly inside a record of `record_length`).
int bind_fields(TableDef& def, const std::uint8_t* descriptors, std::size_t n, std::uint32_t record_length);

}  // namespace tamsk
