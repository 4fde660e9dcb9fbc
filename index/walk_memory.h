// What the index remembers of its walk between calls: the shortcuts that let
// a step, a return to a row and a descent do without a page look, a descent
// or a read of the row. Kept by the tree (index_tree.h) and read by the key
// index (key_index.h). Each item only saves work: without it the same call
// reads the page, descends or reads the key, and gives the same answer.
#pragma once

#include <cstdint>
#include <optional>

#include "index/index_format.h"

namespace tamsk {

// Where the index stands: a leaf page and an entry number in it (from 1);
// entry 0 is no position.
struct IndexPosition {
  std::uint32_t leaf = 0;
  std::uint32_t entry = 0;

  friend constexpr bool operator==(const IndexPosition&, const IndexPosition&) = default;
};

// The leaf and entry a step stood on when it moved into another leaf, with
// that leaf's page above it and its entry there (parent 0: none).
struct LeftLeaf {
  std::uint32_t leaf = 0;
  std::uint32_t entry = 0;
  std::uint32_t parent = 0;
  std::uint32_t number = 0;
};

// The rule: an item of the tree counts only while the change count is the
// one it was stamped with when set. The count goes up with every entry put
// in or taken out and every failed operation, so any of them makes every
// item of the tree stale at once. The pair stepped from follows the key
// index's rule instead (below). Nothing here is kept on disk.
//
//   changes      entries put in or taken out since open, and failed
//                operations (count_change): the clock of the rule.
//   dropped      the position as it stood at the last drop_position that
//                found one. The tree uses it only while its path still
//                ends at that leaf. Read by resume_position_of_record,
//                step_on_from_record and last_leaf (which takes its leaf
//                even when stale).
//   known        the entry last read at a position (know), so that reading
//                it again needs no page; counts only at that position.
//                Read by current_entry, known_current_entry, step (the
//                step inside the front leaf) and step_on_from_record.
//   left_leaf    where a step stood when it last moved into another leaf
//                (move_to_leaf), taken by the next locate as a guess where
//                its search ends in those two pages (the scan's way back to
//                the row it stepped from). The search checks the guess
//                before it counts: a wrong one only costs the check.
//   stepped_from the pair of the entry the last step of the key index went
//                on from, so that finding that row again needs no read of
//                its key. It counts until its own record's key is updated
//                (forget_stepped_from), not by the clock: the repair changes
//                another row between the step and the return to this one,
//                and by the clock each return would read the row again.
class WalkMemory {
 public:
  // Everything forgotten and the clock back to 0, as at open.
  void clear() { *this = WalkMemory{}; }
  void count_change() { ++changes_; }

  void remember_dropped(IndexPosition position) { dropped_ = {position, changes_}; }
  // The dropped position while it counts and stands on an entry.
  std::optional<IndexPosition> dropped() const {
    if (dropped_.stamp != changes_ || dropped_.value.entry == 0) return std::nullopt;
    return dropped_.value;
  }
  // The leaf of the position last dropped, stale or not.
  std::uint32_t dropped_leaf() const { return dropped_.value.leaf; }

  void know(IndexPosition at, const IndexEntry& entry) {
    known_position_ = at;
    known_ = {entry, changes_};
  }
  // The entry known at `at`, an entry of the tree, while it counts; nullptr
  // otherwise. Valid until the memory is next changed.
  const IndexEntry* known_at(IndexPosition at) const {
    return at.entry != 0 && at == known_position_ && known_.stamp == changes_ ? &known_.value : nullptr;
  }

  void remember_left_leaf(const LeftLeaf& left) { left_leaf_ = {left, changes_}; }
  // The guess of the last step into another leaf while it counts (an empty
  // one otherwise); either way it is gone after this.
  LeftLeaf take_left_leaf() {
    const LeftLeaf left = left_leaf_.stamp == changes_ ? left_leaf_.value : LeftLeaf{};
    left_leaf_ = {};
    return left;
  }

  void remember_stepped_from(KeyPair pair) { stepped_from_ = pair; }
  // The pair stepped from when it is `record`'s.
  std::optional<KeyPair> stepped_from(std::uint32_t record) const {
    if (!stepped_from_ || stepped_from_->record != record) return std::nullopt;
    return stepped_from_;
  }
  // Called when `record`'s key is updated: its pair no longer counts.
  void forget_stepped_from(std::uint32_t record) {
    if (stepped_from_ && stepped_from_->record == record) stepped_from_.reset();
  }

 private:
  // An item with the change count at which it was set; a stamp the clock
  // never shows (kNever) is an item never set.
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  template <typename T>
  struct Stamped {
    T value{};
    std::uint64_t stamp = kNever;
  };

  std::uint64_t changes_ = 0;
  Stamped<IndexPosition> dropped_;
  IndexPosition known_position_;
  Stamped<IndexEntry> known_;
  Stamped<LeftLeaf> left_leaf_;
  std::optional<KeyPair> stepped_from_;
};

}  // namespace tamsk
