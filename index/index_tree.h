// The B+-tree of an open index file: finding the place of a (key, record
// number) pair, stepping from entry to entry across leaves, putting entries
// in (splitting pages that overflow) and taking them out (keeping separators
// right and freeing emptied pages). Pages are read and written through the
// page cache; the build (index_build.h) writes whole files in the same form.
//
// Failures: a page that the structure promises and that is missing or
// malformed (a parent without an entry for its child, a page kind other than
// branch or leaf, a count above M + 1, a child offset off the page grid or
// beyond the file's end, a descent deeper than kMaxPathLength pages) is
// run-time error 286; removing an emptied page from a two-entry root is 27;
// a short write-back is 294. While a report is already under way, an
// operation that meets one of these stops where it is, drops the position
// and returns what its contract names for that case; the pages it changed
// before stay changed in the cache (console/run_time_error.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "index/index_format.h"
#include "index/page_cache.h"
#include "index/walk_memory.h"
#include "platform/files.h"

namespace tamsk {

struct TreeStep {
  std::uint32_t record = 0;  // first dword of the entry reached
  bool at_end = false;       // forward onto or past the end entry; the position is dropped
  bool boundary = false;     // the walk stopped before making all steps
};

// One step on from the entry of a record: that entry's pair and the step.
struct RecordStep {
  KeyPair pair;
  TreeStep step;
};

// What the tree remembers between calls, what sets each item and what makes
// it stale. Nothing here is kept on disk; the file is in the form of
// index_format.h after every operation.
//
//   header_     the 40 header bytes. Set by open. The root changes in a
//               split of the root, the free list head in allocate_page and
//               free_page; each change goes to page 0 at once (through the
//               cache). Never stale while the file is open.
//   position_   the leaf and entry the tree stands on (entry 0: none). Set
//               by locate (the place of a pair), descend_edge (first, last,
//               and the leaf a step moves into), step, and the two resumes.
//               Dropped by drop_position (a step onto the end, a split,
//               KeyIndex::forget_position and update_key), by remove_entry,
//               and by a failure (forget_after_failure).
//   path_, depth_, child_number_
//               the pages from the root down to the page last entered and
//               the entry through which the path entered that page. Set by
//               every descent: locate and first/last from the root,
//               move_to_leaf from the level where it turns. They describe
//               the position's leaf as long as the position was last set by
//               a descent or a step; drop_position keeps them (the resumes
//               need them). A change of the tree makes them stale:
//               insert_entry and remove_entry use them only as the
//               locate_entry or the step just before them left them.
//   memory_     the shortcuts of the walk (the position last dropped, the
//               entry last read, the guess of the leaf last left, the pair
//               the key index last stepped from) and the count of changes
//               that makes the tree's items stale: walk_memory.h.
//   descents_   descents from the root made by locate_entry, for the tests
//               and benchmarks.
class IndexTree {
 public:
  IndexTree() = default;
  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;

  // Takes over the open `file`, whose 40 header bytes gave `header`. Nothing
  // is remembered yet.
  void open(FileHandle file, const IndexHeader& header);
  bool is_open() const { return cache_.is_open(); }

  // The most pages the tree can add while `keys` entries go in one after
  // another, each behind every other (the entries a renumbering moves):
  // the last page of a level splits at most once every (capacity + 1) / 2
  // entries put in it, the first split perhaps at once, each split puts one
  // entry into the level above, and a split of the root adds the new root.
  // Entries taken out meanwhile only free pages, which are used first.
  std::uint64_t most_pages_added_at_end(std::uint32_t keys) const;

  // The header copy: the one that counts while the file is open.
  const IndexHeader& header() const { return header_; }
  PageCache& cache() { return cache_; }
  // What the walk remembers; the key index keeps its pair stepped from here.
  WalkMemory& memory() { return memory_; }

  bool has_position() const { return position_.entry != 0; }
  IndexPosition position() const { return position_; }
  // The leaf of the position, or of the position last dropped.
  std::uint32_t last_leaf() const { return position_.entry != 0 ? position_.leaf : memory_.dropped_leaf(); }
  // Drops the position but remembers where it stood (with its path), so that
  // resume_position_of_record can stand there again without a descent.
  void drop_position() {
    if (position_.entry != 0) memory_.remember_dropped(position_);
    position_.entry = 0;
  }
  // Stands on the entry of `record`, whatever its key, when it is the entry
  // where the dropped position stood or the one before it in the same leaf,
  // and no entry has been put in or taken out since; returns its pair. Every
  // record has exactly one entry, so it is the very entry, path and child
  // number that locate_entry would reach, and it still carries the record's
  // key. Nothing otherwise (and nothing changes then).
  std::optional<KeyPair> resume_position_of_record(std::uint32_t record);
  // For one step on from the entry of `record` while the position is
  // dropped: when the dropped position stands on the entry right after that
  // record's entry in the same leaf, the leaf is the page the cache has in
  // front, and nothing has been put in or taken out since, resume_position_
  // of_record(record) and step(1) would read no page that changes the cache
  // and end on the dropped entry. Then this stands there as they would and
  // returns the record's pair with what step(1) returns; otherwise nothing
  // changes and it returns nothing.
  std::optional<RecordStep> step_on_from_record(std::uint32_t record);
  // Descents from the root made by locate_entry so far.
  std::uint64_t descents() const { return descents_; }
  // The number of pages from the root down to the page last entered.
  int path_length() const { return depth_; }
  // The entry at the position. REQUIRES: has_position(). A failure while a
  // report is under way gives kEndEntry and drops the position.
  IndexEntry current_entry();
  // The entry at the position when it is known without reading its page
  // (it was read there and nothing has been put in or taken out since);
  // nullptr otherwise. Valid until the tree next changes its state.
  const IndexEntry* known_current_entry() const { return memory_.known_at(position_); }

  // Descends to the leaf where `pair` belongs and stands on the first entry
  // that is not smaller than it (count + 1 when there is none). True when
  // that entry carries exactly `pair`.
  bool locate_entry(KeyPair pair);
  // Stands on entry 1 of the leftmost leaf; its first dword.
  std::uint32_t first() { return stand_on_edge(Side::kLeft); }
  // Stands on the last entry of the rightmost leaf (the end entry); its
  // first dword.
  std::uint32_t last() { return stand_on_edge(Side::kRight); }
  // Steps n entries (n > 0 forward, n < 0 backward). Forward onto or past the
  // end entry: at_end. Backward before the first entry: stands on the first
  // entry, boundary set. REQUIRES: has_position().
  TreeStep step(std::int32_t n) {
    // One step inside the leaf that was read last: the page is where the
    // cache has it, and finding it again would change nothing.
    if (n == 1 && position_.entry != 0) {
      if (std::uint8_t* bytes = cache_.page_bytes_in_front(position_.leaf)) {
        const PageView leaf(bytes);
        if (leaf.well_formed() && position_.entry < leaf.count()) {
          ++position_.entry;
          const IndexEntry entry = leaf.entry(position_.entry);
          know(entry);
          if (entry.record() != kEndFirst) return TreeStep{entry.record(), false, false};
          drop_position();
          return TreeStep{kEndFirst, true, true};
        }
      }
    }
    return step_through_cache(n);
  }

  // Steps forward inside the leaf the cache has in front, from the known
  // entry at the position, as step(1) does there, over each entry that is a
  // record's (the same record number from 1 to `last_record` in both dwords)
  // and whose key differs from the entry before it; stands on the last of
  // them. Returns the pair of the entry before that one; nothing, with
  // nothing done, when the next entry is not such an entry or the page is not
  // the one in front. Reads no page.
  std::optional<KeyPair> step_over_distinct_keys_in_front(std::uint32_t last_record);

  // Puts the leaf entry of `pair` at the position; a split drops the
  // position. REQUIRES: the position and path come from locate_entry(pair).
  void insert_entry(KeyPair pair);
  // Takes out the entry at the position and drops the position. REQUIRES:
  // the position stands on an entry, reached by locate_entry or stepping.
  void remove_entry();

  // Writes back every changed page, releases the cache and closes the file.
  void close() { cache_.close(); }

 private:
  // A failure met while a report is under way (run_time_error returned): it
  // leaves the operation the same way as a RunTimeError, up to guarded.
  struct Abandoned {};
  // Which edge of the tree a descent follows, and which way a walk along the
  // leaves goes: kLeft is towards the first entry.
  enum class Side { kLeft, kRight };
  static Side opposite(Side side) { return side == Side::kLeft ? Side::kRight : Side::kLeft; }

  // Runs one operation of the tree. A failure inside it, the RunTimeError of
  // a failure while the process runs as much as Abandoned while a report is
  // under way, drops the position and every remembered item that depends on
  // it (forget_after_failure): the path may be half built, and the flush of
  // the exit sequence may pass a key change on again, which must start from
  // a fresh descent. A RunTimeError then goes on to the process boundary;
  // Abandoned ends the operation with `failed`.
  template <typename Result, typename Body>
  Result guarded(Result failed, Body body);
  void forget_after_failure() {
    position_.entry = 0;
    memory_.count_change();
  }
  [[noreturn]] void fail(int number);

  bool valid_page_offset(std::uint32_t offset) const;
  PageRef tree_page(std::uint32_t offset);
  // The same checks on a page that is only read and used before any other
  // page is asked for: its block is not held (PageCache::page_bytes).
  PageView read_page(std::uint32_t offset);
  void enter(std::uint32_t offset);
  // Appends `offset` and the pages below it through their entries on `side`
  // to the path; stands on the leaf's entry on that side.
  void descend_edge(std::uint32_t offset, Side side);
  std::uint32_t stand_on_edge(Side side);
  // Moves the path and the position to the neighbouring leaf on `side`,
  // standing on its entry on the other side; false when there is none.
  bool move_to_leaf(Side side);
  // The number of the entry in `parent` whose child is `child` and, when
  // `separator` is given, whose pair is that separator; 0 when there is none.
  static std::uint32_t entry_of_child(const PageView& parent, std::uint32_t child,
                                      const KeyPair* separator = nullptr);
  // The same without a separator, and 286 when there is none.
  std::uint32_t child_number_in(const PageView& parent, std::uint32_t child);
  bool locate(KeyPair pair);
  // step() for every case but one step inside the front leaf.
  TreeStep step_through_cache(std::int32_t n);
  TreeStep step_forward(std::int64_t n);
  TreeStep step_backward(std::int64_t n);
  void insert_into(int level, PageRef& page, std::uint32_t at, const IndexEntry& entry);
  void split_page(int level, PageRef& page);
  void remove_from(int level, std::uint32_t at);
  PageRef allocate_page();
  void free_page(std::uint32_t offset);
  void write_header();
  void know(const IndexEntry& entry) { memory_.know(position_, entry); }

  PageCache cache_;
  IndexHeader header_;
  IndexPosition position_;
  std::array<std::uint32_t, kMaxPathLength> path_{};
  int depth_ = 0;
  std::uint32_t child_number_ = 0;
  WalkMemory memory_;
  std::uint64_t descents_ = 0;
};

}  // namespace tamsk
