// The interface through which a table calls the key indexes attached to it.
// The key index layer implements it; the table layer only knows this.
#pragma once

#include <cstdint>
#include <optional>

#include "table/declarations.h"

namespace tamsk {

// How skip_past_distinct_keys (table.h) goes from row to row.
enum class DistinctWalk {
  kSkip,          // one skip by 1 from each row to the next
  kBackAndForth,  // and back to the row and forth again, as the duplicate scan does
};

struct IndexStep {
  std::uint32_t record = 0;  // the record reached; unused when at_end
  bool at_end = false;       // the order ran out going forward
};

// A row as an index gives it: its record number and its key.
struct KeyedRow {
  std::uint32_t record = 0;
  std::int32_t key = 0;
};

// Where an index's skip_past_distinct_keys ended: the row it stepped from
// last, and the step from it, as index_skip(1) gave it.
struct DistinctSkip {
  KeyedRow from;
  IndexStep step;
};

class AttachedIndex {
 public:
  virtual ~AttachedIndex() = default;

  // Positions on the first entry; its record number. REQUIRES: the table has
  // records.
  virtual std::uint32_t index_first() = 0;
  // Positions on the last record's entry (the one before the end entry).
  virtual std::uint32_t index_last() = 0;
  // Steps n entries from the current record's entry (found again from the
  // table's current record when the index has no position); 277 when no
  // position can be found.
  virtual IndexStep index_skip(std::int32_t n) = 0;
  // Drops the position; the next step finds it again from the current record.
  virtual void forget_position() = 0;
  // Remembers the current record's key (the record still holds its old
  // values).
  virtual void save_key() = 0;
  // Moves the current record's entry from the saved key to the key the record
  // now holds. `keeps_position`: this index orders the table and stays on the
  // record's new entry; otherwise it drops its position.
  virtual void update_key(bool keeps_position) = 0;
  // True, with *key the entry's key, when `field` is this index's key field
  // and the index stands on the entry of `record` (doc/impl.md: the key from
  // the entry).
  virtual bool entry_key(const FieldDef& field, std::uint32_t record, std::int32_t* key) = 0;
  // The index's part of skip_past_distinct_keys (table.h), from the entry it
  // stands on. Nothing, with nothing done, when `field` is not its key or the
  // entry is not known without reading a page.
  virtual std::optional<DistinctSkip> skip_past_distinct_keys(const FieldDef& field, DistinctWalk walk) = 0;
  // Ends the run, writing nothing, when a limit of the process would cut
  // short a write of the index's file while `keys_put_last` entries move,
  // one after another, behind every other entry (Files::check_write_limit):
  // the report that write would end with.
  virtual void check_write_limit(std::uint32_t keys_put_last) = 0;
  // Writes changed pages back, releases the cache, closes the file, and lets
  // the declaration refer to no index. The object is destroyed by this call.
  virtual void close() = 0;
};

}  // namespace tamsk
