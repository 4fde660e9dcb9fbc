// The open table object shared by the table layer's own files (table.cpp
// opens and closes it, record_access.cpp positions and reads and writes
// through it). Nothing outside table/ uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "table/attached_index.h"
#include "table/dbf_header.h"
#include "table/declarations.h"
#include "table/record_store.h"
#include "table/table.h"

namespace tamsk {

class Table {
 public:
  Table(TableDef& def, FileHandle file, const RecordLayout& layout)
      : def(def), file(file), store(layout) {}

  TableDef& def;
  std::string opened_name;  // the name actually opened
  FileHandle file;
  FileHandle memo_file = kNoFile;
  std::uint8_t header[dbf::kRewrittenHeaderBytes] = {};  // bytes 0 to 11 as read
  std::uint32_t record_count = 0;
  // 1 .. record_count, or record_count + 1 at the end (64-bit: a count of
  // 2^32 - 1 still has an end position).
  std::uint64_t position = 1;
  bool table_changed = false;
  bool record_modified = false;
  // The header holds the date of this run's change, written and synced by
  // sync_table; the close dates it again only on another day.
  bool header_dated = false;
  AttachedIndex* indexes[kMaxAttachedIndexes] = {};
  int index_count = 0;
  int order = 0;  // the ordering index, 1 .. index_count, or 0 for record order
  int close_entry = -1;
  RecordStore store;

  bool at_end_position() const { return position > record_count; }
};

// The room an open table takes in the memory pool: at least 288 bytes
// whatever the object's layout, so that the memory the pool has left for the
// index build's work block, and with it the size of every sorted run, does
// not move with the layout.
inline constexpr std::size_t kTablePoolRoom = sizeof(Table) > 288 ? sizeof(Table) : 288;

// The open table of `def`; raises 261 when it is closed (nullptr when the
// report was already under way).
Table* open_table_of(TableDef& def);

// The flush that begins every positioning operation and close_table: a
// changed record is written (single-record mode) and passed to the attached
// indexes, last attached first; the record-modified flag is cleared.
void flush(Table& table);
// set_order 0, then closes every attached index, first attached first.
void index_close_all(Table& table);

}  // namespace tamsk
