// The interface through which a table calls the key indexes attached to it.
// The key index layer implements it; the table layer only knows this.
#pragma once

#include <cstdint>

#include "table/declarations.h"

namespace tamsk {

// How skip_past_distinct_keys goes from row to row.
enum class DistinctWalk {
  kSkip,          // one skip by 1 from each row to the next
  kBackAndForth,  // and, once a row with another key is reached, back to the
                  // row stepped from and one skip by 1 again (go_to_record
                  // and skip_records), as the duplicate scan does
};

struct IndexStep {
  std::uint32_t record = 0;  // the record reached; unused when at_end
  bool at_end = false;       // the order ran out going forward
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
  // When `field` is this index's key field and the index stands on the entry
  // of `record`, *key receives that entry's key and the result is true. The
  // entry was made from the field's bytes and moves with every change of
  // them, so the key equals what the field reads as while the record holds
  // no pending change.
  virtual bool entry_key(const FieldDef& field, std::uint32_t record, std::int32_t* key) = 0;
  // Steps on from the entry the index stands on, one entry at a time as
  // index_skip(1) does (with `walk`, also back and forth after each entry of
  // another key, as forget_position and index_skip(1) from the entry stepped
  // from do), while each entry reached carries a key other than the entry
  // before it and it can give that key (the entry is of `field`'s index and
  // its record, a record from 1 to `record_count`); stops on the first entry
  // that carries the same key as the one before it or whose key it cannot
  // give, or at the end. Every page is read as that walk reads it. *before
  // receives the record number and key of the entry stepped from last,
  // *step what index_skip(1) gave for the last step. False, with nothing
  // done, when the index cannot start (no position, or the entry at the
  // position not known).
  virtual bool skip_past_distinct_keys(const FieldDef& field, std::uint32_t record_count, DistinctWalk walk,
                                       std::uint32_t* before_record, std::int32_t* before_key,
                                       IndexStep* step) {
    (void)field, (void)record_count, (void)walk, (void)before_record, (void)before_key, (void)step;
    return false;
  }
  // Writes changed pages back, releases the cache, closes the file, and lets
  // the declaration refer to no index. The object is destroyed by this call.
  virtual void close() = 0;
};

}  // namespace tamsk
