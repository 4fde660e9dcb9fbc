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
// operation that meets one of these stops where it is and drops the
// position.
#pragma once

#include <array>
#include <cstdint>

#include "index/index_format.h"
#include "index/page_cache.h"
#include "platform/files.h"

namespace tamsk {

// Where the index stands: a leaf page and an entry number in it (from 1);
// entry 0 is no position.
struct IndexPosition {
  std::uint32_t leaf = 0;
  std::uint32_t entry = 0;
};

struct TreeStep {
  std::uint32_t record = 0;  // first dword of the entry reached
  bool at_end = false;       // forward onto or past the end entry; the position is dropped
  bool boundary = false;     // the walk stopped before making all steps
};

class IndexTree {
 public:
  IndexTree() = default;
  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;

  // Takes over the open `file`, whose 40 header bytes gave `header`.
  void open(FileHandle file, const IndexHeader& header);
  bool is_open() const { return cache_.is_open(); }

  // The header copy: the one that counts while the file is open.
  const IndexHeader& header() const { return header_; }
  PageCache& cache() { return cache_; }

  bool has_position() const { return position_.entry != 0; }
  IndexPosition position() const { return position_; }
  // The leaf of the position, or of the position last dropped.
  std::uint32_t last_leaf() const { return position_.entry != 0 ? position_.leaf : dropped_.leaf; }
  // Drops the position but remembers where it stood (with its path), so that
  // resume_position can stand there again without a descent.
  void drop_position() {
    if (position_.entry != 0) {
      dropped_ = position_;
      dropped_changes_ = changes_;
    }
    position_.entry = 0;
  }
  // Stands on the entry of `record`, whatever its key, when it is the entry
  // where the dropped position stood or the one before it in the same leaf,
  // and no entry has been put in or taken out since; *pair receives it. Every
  // record has exactly one entry, so it is the very entry, path and child
  // number that locate_entry would reach, and it still carries the record's
  // key. False otherwise (nothing changes then).
  bool resume_position_of_record(std::uint32_t record, KeyPair* pair);
  // For one step on from the entry of `record` while the position is
  // dropped: when the dropped position stands on the entry right after that
  // record's entry in the same leaf, the leaf is the page the cache has in
  // front, and nothing has been put in or taken out since, resume_position_
  // of_record(record) and step(1) would read no page that changes the cache
  // and end on the dropped entry. Then this stands there as they would,
  // *pair receives the record's pair, *result what step(1) returns, and the
  // result is true; otherwise nothing changes and the result is false.
  bool step_on_from_record(std::uint32_t record, KeyPair* pair, TreeStep* result);
  // Descents from the root made by locate_entry so far.
  std::uint64_t descents() const { return descents_; }
  // The number of pages from the root down to the page last entered.
  int path_length() const { return depth_; }
  // The entry at the position. REQUIRES: has_position().
  IndexEntry current_entry();
  // The entry at the position when it is known without reading its page
  // (it was read there and nothing has been put in or taken out since);
  // nullptr otherwise. Valid until the tree next changes its state.
  const IndexEntry* known_current_entry() const {
    return position_.entry != 0 && position_.entry == known_position_.entry &&
                   position_.leaf == known_position_.leaf && known_changes_ == changes_
               ? &known_entry_
               : nullptr;
  }

  // Descends to the leaf where `pair` belongs and stands on the first entry
  // that is not smaller than it (count + 1 when there is none). True when
  // that entry carries exactly `pair`.
  bool locate_entry(KeyPair pair);
  // Stands on entry 1 of the leftmost leaf; its first dword.
  std::uint32_t first();
  // Stands on the last entry of the rightmost leaf (the end entry); its
  // first dword.
  std::uint32_t last();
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
          know(leaf.entry(position_.entry));
          if (known_entry_.first != kEndFirst) return TreeStep{known_entry_.first, false, false};
          drop_position();
          return TreeStep{kEndFirst, true, true};
        }
      }
    }
    return step_through_cache(n);
  }

  // Puts the leaf entry of `pair` at the position; a split drops the
  // position. REQUIRES: the position and path come from locate_entry(pair).
  void insert_entry(KeyPair pair);
  // Takes out the entry at the position and drops the position. REQUIRES:
  // the position stands on an entry, reached by locate_entry or stepping.
  void remove_entry();

  // Writes back every changed page; the file stays open.
  void flush() { cache_.flush(); }
  // Writes back every changed page, releases the cache and closes the file.
  void close() { cache_.close(); }

 private:
  struct Abandoned {};  // a failure while a report was under way

  // Forgets the position, the dropped position and the remembered entry when
  // a search or a change is left by a run-time error: a change of a record's
  // key may be made again by the exit sequence's flush, which must not act on
  // a half-made path. (Steps need no guard: the flush before them has passed
  // every pending change on already.)
  class UnwindGuard {
   public:
    explicit UnwindGuard(IndexTree& tree);
    ~UnwindGuard();
    UnwindGuard(const UnwindGuard&) = delete;
    UnwindGuard& operator=(const UnwindGuard&) = delete;

   private:
    IndexTree& tree_;
    int exceptions_;
  };
  [[noreturn]] void fail(int number);
  // Drops the position after a failure: the path may be half built, so
  // nothing is remembered for resume_position.
  void abandon_position() {
    position_.entry = 0;
    dropped_.entry = 0;
  }

  bool valid_page_offset(std::uint32_t offset) const;
  PageRef tree_page(std::uint32_t offset);
  // The same checks on a page that is only read and used before any other
  // page is asked for: its block is not held (PageCache::page_bytes).
  PageView read_page(std::uint32_t offset);
  void enter(std::uint32_t offset);
  void descend_edge(std::uint32_t offset, bool rightmost);
  bool next_leaf();
  bool previous_leaf();
  std::uint32_t child_number_in(const PageView& parent, std::uint32_t child);
  bool locate(KeyPair pair);
  // Stands on the dropped entry or the one before it when `match` accepts
  // its pair; *found (if given) receives the pair.
  template <typename Match>
  bool resume_matching(Match match, KeyPair* found);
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

  PageCache cache_;
  IndexHeader header_;
  IndexPosition position_;
  std::array<std::uint32_t, kMaxPathLength> path_{};
  int depth_ = 0;
  std::uint32_t child_number_ = 0;  // the entry through which the path entered its last page
  // Entries put in or taken out so far; the dropped position only counts
  // while this is what it was at the drop.
  std::uint64_t changes_ = 0;
  // The entry last read at a position, for as long as no entry has been put
  // in or taken out: reading the entry at the position again needs no page.
  IndexPosition known_position_;
  std::uint64_t known_changes_ = 0;
  IndexEntry known_entry_;
  void know(const IndexEntry& entry) {
    known_position_ = position_;
    known_changes_ = changes_;
    known_entry_ = entry;
  }
  std::uint64_t descents_ = 0;
  IndexPosition dropped_;  // entry 0: none
  std::uint64_t dropped_changes_ = 0;
};

}  // namespace tamsk
