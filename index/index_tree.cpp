// The page-level operations of an open index: descents, steps, insertions
// with their splits and removals with their separators and freed pages.
#include "index/index_tree.h"

#include <algorithm>
#include <cstring>

#include "console/run_time_error.h"
#include "index/page_search.h"

namespace tamsk {

namespace {

// Moves entries [at, count] one place up (opening entry `at`) or down
// (closing entry `at`).
void open_gap(PageView& page, std::uint32_t at) {
  const std::uint32_t count = page.count();
  std::memmove(page.entry_bytes(at + 1), page.entry_bytes(at), (count - at + 1) * kEntrySize);
}

void close_gap(PageView& page, std::uint32_t at) {
  const std::uint32_t count = page.count();
  std::memmove(page.entry_bytes(at), page.entry_bytes(at + 1), (count - at) * kEntrySize);
}

}  // namespace

template <typename Result, typename Body>
Result IndexTree::guarded(Result failed, Body body) {
  try {
    return body();
  } catch (const Abandoned&) {
    forget_after_failure();
    return failed;
  } catch (...) {
    forget_after_failure();
    throw;
  }
}

void IndexTree::open(FileHandle file, const IndexHeader& header) {
  cache_.open(file);
  header_ = header;
  position_ = IndexPosition{};
  memory_.clear();
  depth_ = 0;
}

void IndexTree::fail(int number) {
  run_time_error(number);
  throw Abandoned{};
}

bool IndexTree::valid_page_offset(std::uint32_t offset) const {
  return offset != 0 && offset % kPageSize == 0 &&
         std::uint64_t{offset} + kPageSize <= cache_.logical_end();
}

// A page of the tree, checked before any of its entries is used.
PageRef IndexTree::tree_page(std::uint32_t offset) {
  if (!valid_page_offset(offset)) fail(err::kBadIndexStructure);
  PageRef ref = cache_.page(offset);
  if (!ref.view().well_formed()) fail(err::kBadIndexStructure);
  return ref;
}

PageView IndexTree::read_page(std::uint32_t offset) {
  if (!valid_page_offset(offset)) fail(err::kBadIndexStructure);
  const PageView page(cache_.page_bytes(offset));
  if (!page.well_formed()) fail(err::kBadIndexStructure);
  return page;
}

void IndexTree::enter(std::uint32_t offset) {
  if (depth_ >= kMaxPathLength) fail(err::kBadIndexStructure);
  path_[static_cast<std::size_t>(depth_++)] = offset;
}

void IndexTree::descend_edge(std::uint32_t offset, Side side) {
  for (;;) {
    enter(offset);
    const PageView page = read_page(offset);
    const std::uint32_t n = side == Side::kRight ? page.count() : 1;
    if (page.kind() == kLeafPage) {
      position_ = IndexPosition{offset, n};
      return;
    }
    child_number_ = n;
    offset = page.child_of(n);
  }
}

std::uint32_t IndexTree::stand_on_edge(Side side) {
  return guarded(kEndFirst, [&] {
    depth_ = 0;
    descend_edge(header_.root, side);
    return read_page(position_.leaf).record_of(position_.entry);
  });
}

std::uint32_t IndexTree::entry_of_child(const PageView& parent, std::uint32_t child,
                                        const KeyPair* separator) {
  for (std::uint32_t i = 1; i <= parent.count(); ++i) {
    if (parent.child_of(i) == child && (separator == nullptr || parent.pair_of(i) == *separator)) return i;
  }
  return 0;
}

std::uint32_t IndexTree::child_number_in(const PageView& parent, std::uint32_t child) {
  const std::uint32_t number = entry_of_child(parent, child);
  if (number == 0) fail(err::kBadIndexStructure);
  return number;
}

// Up the path to the first level whose page has an entry on `side` of the
// one the path came through, then down that entry's edge on the other side.
// The child number of every level but the lowest is found again in its
// parent, since only the lowest one is kept.
bool IndexTree::move_to_leaf(Side side) {
  memory_.remember_left_leaf(LeftLeaf{position_.leaf, position_.entry,
                                      depth_ >= 2 ? path_[static_cast<std::size_t>(depth_ - 2)] : 0, child_number_});
  std::uint32_t number = child_number_;
  for (int level = depth_ - 1; level > 0; --level) {
    PageRef parent_ref = tree_page(path_[static_cast<std::size_t>(level - 1)]);
    const PageView parent = parent_ref.view();
    if (level != depth_ - 1) number = child_number_in(parent, path_[static_cast<std::size_t>(level)]);
    const bool beside = side == Side::kRight ? number < parent.count() : number > 1;
    if (beside) {
      const std::uint32_t next = side == Side::kRight ? number + 1 : number - 1;
      depth_ = level;
      child_number_ = next;
      descend_edge(parent.child_of(next), opposite(side));
      return true;
    }
  }
  return false;
}

bool IndexTree::locate(KeyPair pair) {
  ++descents_;
  depth_ = 0;
  const LeftLeaf left = memory_.take_left_leaf();
  std::uint32_t offset = header_.root;
  for (;;) {
    enter(offset);
    const PageView page = read_page(offset);
    const std::uint32_t expected = offset == left.leaf ? left.entry : offset == left.parent ? left.number : 0;
    const std::uint32_t hi = expected != 0 ? search_page_expecting(page, pair, expected) : search_page(page, pair);
    if (page.kind() == kLeafPage) {
      position_ = IndexPosition{offset, hi};
      return hi <= page.count() && page.pair_of(hi) == pair;
    }
    if (hi > page.count()) fail(err::kBadIndexStructure);
    child_number_ = hi;
    offset = page.child_of(hi);
  }
}

bool IndexTree::locate_entry(KeyPair pair) {
  return guarded(false, [&] { return locate(pair); });
}

std::optional<KeyPair> IndexTree::resume_position_of_record(std::uint32_t record) {
  const std::optional<IndexPosition> dropped = memory_.dropped();
  if (!dropped || depth_ < 1 || path_[static_cast<std::size_t>(depth_ - 1)] != dropped->leaf) return std::nullopt;
  return guarded(std::optional<KeyPair>(), [&]() -> std::optional<KeyPair> {
    const PageView leaf = read_page(dropped->leaf);
    if (leaf.kind() != kLeafPage) return std::nullopt;
    for (std::uint32_t entry : {dropped->entry, dropped->entry - 1}) {
      if (entry < 1 || entry > leaf.count()) continue;
      const KeyPair pair = leaf.pair_of(entry);
      if (pair.record == record && pair != kEndPair) {
        position_ = IndexPosition{dropped->leaf, entry};
        know(leaf.entry(entry));
        return pair;
      }
    }
    return std::nullopt;
  });
}

std::optional<RecordStep> IndexTree::step_on_from_record(std::uint32_t record) {
  const std::optional<IndexPosition> dropped = memory_.dropped();
  if (position_.entry != 0 || !dropped || dropped->entry < 2 || depth_ < 1 ||
      path_[static_cast<std::size_t>(depth_ - 1)] != dropped->leaf) {
    return std::nullopt;
  }
  const IndexEntry* known = memory_.known_at(*dropped);
  if (known == nullptr || known->pair.record == record) return std::nullopt;
  std::uint8_t* bytes = cache_.page_bytes_in_front(dropped->leaf);
  if (bytes == nullptr) return std::nullopt;
  const PageView leaf(bytes);
  if (!leaf.well_formed() || leaf.kind() != kLeafPage || dropped->entry > leaf.count()) return std::nullopt;
  const KeyPair before = leaf.pair_of(dropped->entry - 1);
  if (before.record != record || before == kEndPair) return std::nullopt;
  position_ = *dropped;
  if (known->record() == kEndFirst) {
    drop_position();
    return RecordStep{before, TreeStep{kEndFirst, true, true}};
  }
  return RecordStep{before, TreeStep{known->record(), false, false}};
}

IndexEntry IndexTree::current_entry() {
  if (const IndexEntry* known = known_current_entry()) return *known;
  return guarded(kEndEntry, [&] {
    const PageView leaf = read_page(position_.leaf);
    if (position_.entry < 1 || position_.entry > leaf.count()) fail(err::kBadIndexStructure);
    const IndexEntry entry = leaf.entry(position_.entry);
    know(entry);
    return entry;
  });
}

TreeStep IndexTree::step_through_cache(std::int32_t n) {
  return guarded(TreeStep{kEndFirst, true, true}, [&] { return n >= 0 ? step_forward(n) : step_backward(n); });
}

TreeStep IndexTree::step_forward(std::int64_t n) {
  std::int64_t entry = position_.entry;
  for (;;) {
    const PageView leaf = read_page(position_.leaf);
    const std::int64_t count = leaf.count();
    if (entry + n <= count) {
      position_.entry = static_cast<std::uint32_t>(entry + n);
      const IndexEntry reached = leaf.entry(position_.entry);
      know(reached);
      const std::uint32_t record = reached.record();
      if (record == kEndFirst) break;
      return TreeStep{record, false, false};
    }
    n -= count - entry;
    if (!move_to_leaf(Side::kRight)) break;
    entry = 0;
  }
  drop_position();
  return TreeStep{kEndFirst, true, true};
}

TreeStep IndexTree::step_backward(std::int64_t n) {
  std::int64_t entry = position_.entry;
  for (;;) {
    const PageView leaf = read_page(position_.leaf);
    if (entry + n >= 1) {
      position_.entry = static_cast<std::uint32_t>(entry + n);
      return TreeStep{leaf.record_of(position_.entry), false, false};
    }
    n = entry + n;
    if (!move_to_leaf(Side::kLeft)) {
      // This leaf is the first one: stand on its first entry.
      position_.entry = 1;
      return TreeStep{read_page(position_.leaf).record_of(1), false, true};
    }
    // The previous leaf's last entry is the position; the remaining steps go
    // back from there.
    entry = position_.entry;
  }
}

// Kept out of line: inlined into the walk that calls it, the loop's values no
// longer fit the registers and the loop keeps one of them in memory.
[[gnu::noinline]] std::optional<KeyPair> IndexTree::step_over_distinct_keys_in_front(std::uint32_t last_record) {
  const IndexEntry* known = known_current_entry();
  if (known == nullptr) return std::nullopt;
  std::uint8_t* bytes = cache_.page_bytes_in_front(position_.leaf);
  if (bytes == nullptr) return std::nullopt;
  const PageView leaf(bytes);
  if (!leaf.well_formed()) return std::nullopt;
  const std::uint32_t count = leaf.count();
  std::uint32_t at = position_.entry;
  std::int32_t key = known->pair.key;
  // A record from 1 to `bound` (never the end entry's record number); one
  // test for the three reasons to stop.
  const std::uint32_t bound = std::min(last_record, kEndRecord - 1);
  for (const std::uint8_t* next = leaf.entry_bytes(at + 1); at < count; ++at, next += kEntrySize) {
    const std::uint32_t first = decode_u32(next + kEntryFirstOffset);
    const std::int32_t next_key = decode_i32(next + kEntryKeyOffset);
    const std::uint32_t record = decode_u32(next + kEntryRecordOffset);
    if ((first != record) | (record - 1 >= bound) | (next_key == key)) break;
    key = next_key;
  }
  if (at == position_.entry) return std::nullopt;
  position_.entry = at;
  know(leaf.entry(at));
  return leaf.pair_of(at - 1);
}

void IndexTree::insert_entry(KeyPair pair) {
  guarded(0, [&] {
    PageRef leaf = tree_page(position_.leaf);
    insert_into(depth_ - 1, leaf, position_.entry, leaf_entry(pair));
    return 0;
  });
  // After the change: a position dropped by a split is older than it.
  memory_.count_change();
}

// Puts `entry` in as entry `at` of the page at path level `level` and splits
// the page when it overflows.
void IndexTree::insert_into(int level, PageRef& ref, std::uint32_t at, const IndexEntry& entry) {
  PageView page = ref.view();
  const std::uint32_t count = page.count();
  if (count > kPageCapacity || at < 1 || at > count + 1) fail(err::kBadIndexStructure);
  open_gap(page, at);
  page.set_entry(at, entry);
  page.set_count(static_cast<std::uint16_t>(count + 1));
  ref.mark_changed();
  if (count + 1 > kPageCapacity) {
    drop_position();
    split_page(level, ref);
  }
}

// The new page takes the lower half and goes into the parent just in front
// of the old one, which keeps its upper half and so its separator.
void IndexTree::split_page(int level, PageRef& old_ref) {
  PageRef new_ref = allocate_page();
  PageView old_page = old_ref.view();
  PageView new_page = new_ref.view();
  const std::uint32_t total = old_page.count();
  const std::uint32_t lower = (total + 1) / 2;
  const std::uint32_t upper = total - lower;
  std::memcpy(new_page.bytes(), old_page.bytes(), kPageEntriesOffset + lower * kEntrySize);
  new_page.set_count(static_cast<std::uint16_t>(lower));
  std::memmove(old_page.entry_bytes(1), old_page.entry_bytes(lower + 1), upper * kEntrySize);
  old_page.set_count(static_cast<std::uint16_t>(upper));
  old_ref.mark_changed();
  new_ref.mark_changed();
  const IndexEntry new_entry = branch_entry(new_ref.offset(), new_page.pair_of(lower));

  if (level == 0) {
    PageRef root_ref = allocate_page();
    PageView root = root_ref.view();
    root.set_kind(kBranchPage);
    root.set_count(2);
    root.set_entry(1, new_entry);
    root.set_entry(2, branch_entry(old_ref.offset(), old_page.pair_of(upper)));
    root_ref.mark_changed();
    header_.root = root_ref.offset();
    write_header();
    return;
  }
  PageRef parent_ref = tree_page(path_[static_cast<std::size_t>(level - 1)]);
  const std::uint32_t at = child_number_in(parent_ref.view(), old_ref.offset());
  insert_into(level - 1, parent_ref, at, new_entry);
}

void IndexTree::remove_entry() {
  guarded(0, [&] {
    remove_from(depth_ - 1, position_.entry);
    return 0;
  });
  position_.entry = 0;
  memory_.count_change();
}

// Takes entry `at` out of the page at path level `level`.
void IndexTree::remove_from(int level, std::uint32_t at) {
  const std::uint32_t offset = path_[static_cast<std::size_t>(level)];
  PageRef ref = tree_page(offset);
  PageView page = ref.view();
  const std::uint32_t count = page.count();
  if (at < 1 || at > count) fail(err::kBadIndexStructure);

  if (at < count) {
    close_gap(page, at);
    page.set_count(static_cast<std::uint16_t>(count - 1));
    ref.mark_changed();
    return;
  }

  if (count > 1) {
    // The page's last pair changes: so does its separator, up the path while
    // it is the last entry of a page below the root.
    const KeyPair old_pair = page.pair_of(count);
    const KeyPair new_pair = page.pair_of(count - 1);
    page.set_count(static_cast<std::uint16_t>(count - 1));
    ref.mark_changed();
    std::uint32_t child = offset;
    for (int up = level - 1; up >= 0; --up) {
      PageRef parent_ref = tree_page(path_[static_cast<std::size_t>(up)]);
      PageView parent = parent_ref.view();
      const std::uint32_t found = entry_of_child(parent, child, &old_pair);
      if (found == 0) return;
      parent.set_pair(found, new_pair);
      parent_ref.mark_changed();
      if (found != parent.count() || up == 0) return;
      child = path_[static_cast<std::size_t>(up)];
    }
    return;
  }

  // The page's only entry: the page goes, and so does its entry above.
  if (level == 0) fail(err::kBadIndexStructure);
  const KeyPair own_separator = page.pair_of(1);
  ref = PageRef();
  free_page(offset);
  PageRef parent_ref = tree_page(path_[static_cast<std::size_t>(level - 1)]);
  PageView parent = parent_ref.view();
  std::uint32_t found = entry_of_child(parent, offset, &own_separator);
  if (found == 0) found = child_number_in(parent, offset);
  if (level - 1 > 0) {
    parent_ref = PageRef();
    remove_from(level - 1, found);
    return;
  }
  if (parent.count() == 2) fail(err::kRootWouldShrink);
  close_gap(parent, found);
  parent.set_count(static_cast<std::uint16_t>(parent.count() - 1));
  parent_ref.mark_changed();
}

// The most recently freed page, else a new page at the end of the file; its
// bytes are zero.
PageRef IndexTree::allocate_page() {
  if (header_.free_head == kNoPage) return cache_.append_page();
  const std::uint32_t offset = header_.free_head;
  if (!valid_page_offset(offset)) fail(err::kBadIndexStructure);
  PageRef ref = cache_.page(offset);
  header_.free_head = decode_u32(ref.data() + kFreeNextOffset);
  std::memset(ref.data(), 0, kPageSize);
  ref.mark_changed();
  write_header();
  return ref;
}

void IndexTree::free_page(std::uint32_t offset) {
  PageRef ref = cache_.page(offset);
  encode_u32(ref.data() + kFreeNextOffset, header_.free_head);
  ref.mark_changed();
  header_.free_head = offset;
  write_header();
}

std::uint64_t IndexTree::most_pages_added_at_end(std::uint32_t keys) const {
  // A split leaves the upper half, (capacity + 1) / 2 entries, in the last
  // page, which splits again once it overflows.
  constexpr std::uint64_t kHalf = (kPageCapacity + 1) / 2;
  std::uint64_t pages = 0;
  std::uint64_t entries = keys;
  // From the leaves up: a level there is may have its last page full
  // already; a root that a split made starts with two entries.
  for (int level = 0; entries > 0; ++level) {
    const std::uint64_t room = level < depth_ ? 0 : kPageCapacity - 2;
    if (entries <= room) break;
    const std::uint64_t splits = 1 + (entries - room - 1) / kHalf;
    pages += splits;
    if (level + 1 >= depth_) pages += 1;  // the new root above the split root
    entries = splits;
  }
  return pages;
}

void IndexTree::write_header() {
  PageRef ref = cache_.page(0);
  encode_header(ref.data(), header_);
  ref.mark_changed();
}

}  // namespace tamsk
