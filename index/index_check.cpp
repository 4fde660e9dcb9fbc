/*
 * Walks the tree depth-first from the root, then the free page list, and gathers each broken rule
 * as a line of text instead of stopping at the first. The two walks record the page offsets they
 * reach in two sets, which a last pass over the file's pages uses to find pages in neither. The
 * tree walk has to come first, since the free list walk looks its pages up in the tree's set.
 */
#include "index/index_check.h"

#include <cstdint>
#include <optional>
#include <set>

namespace tamsk {

namespace {

class Checker {
 public:
  explicit Checker(IndexTree& tree) : tree_(tree), cache_(tree.cache()) {}

  std::vector<std::string> run() {
    const IndexHeader& header = tree_.header();
    if (!header.signature_ok()) note("header: wrong signature");
    if (header.entry_size != kEntrySize) note("header: entry size " + std::to_string(header.entry_size));
    if (header.capacity != kPageCapacity) note("header: capacity " + std::to_string(header.capacity));
    // Set before the first call of usable, which tests against it. Division rounds down, so a
    // partial page at the end is not counted: 12288 bytes give 3 pages, and the usable offsets are
    // 4096 and 8192.
    page_count_ = static_cast<std::uint32_t>(cache_.logical_end() / kPageSize);

    if (usable(header.root, "root")) {
      PageRef root = cache_.page(header.root);
      if (root.view().kind() != kBranchPage) note("root " + name(header.root) + " is not a branch");
      root = PageRef();
      const std::optional<KeyPair> last = visit(header.root, 1, true);
      // The pair is the root's own last separator; the comparisons inside visit tie it level by
      // level to the last leaf.
      if (last && *last != kEndPair) note("the largest pair is not the end entry's");
    }
    if (!end_seen_) note("no end entry");
    check_free_list(header.free_head);
    for (std::uint32_t page = 1; page < page_count_; ++page) {
      const std::uint32_t offset = page * kPageSize;
      if (!in_tree_.contains(offset) && !free_.contains(offset)) {
        note("page " + name(offset) + " is neither in the tree nor free");
      }
    }
    return findings_;
  }

 private:
  static std::string name(std::uint32_t offset) { return std::to_string(offset); }
  void note(std::string text) { findings_.push_back(std::move(text)); }

  // Guards the page reads: an offset taken from the file goes through here before the cache is
  // asked for it. Offset 0 is refused because it is the header page.
  bool usable(std::uint32_t offset, const std::string& what) {
    if (offset == 0 || offset % kPageSize != 0 || offset / kPageSize >= page_count_) {
      note(what + ": page offset " + name(offset) + " off the grid or beyond the end");
      return false;
    }
    return true;
  }

  // Checks the subtree at `offset`; its largest pair, or none when it is
  // unusable. `rightmost`: on the right-hand edge of the tree.
  std::optional<KeyPair> visit(std::uint32_t offset, int depth, bool rightmost) {
    if (depth > kMaxPathLength) {
      note("page " + name(offset) + " deeper than " + std::to_string(kMaxPathLength));
      return std::nullopt;
    }
    // Entered before the kind and count are tested, so a damaged page still counts as in the tree.
    // A second arrival stops here, which also ends a cycle of child offsets.
    if (!in_tree_.insert(offset).second) {
      note("page " + name(offset) + " reached twice");
      return std::nullopt;
    }
    PageRef ref = cache_.page(offset);
    const PageView page = ref.view();
    const std::uint32_t count = page.count();
    const std::string where = "page " + name(offset);
    if (page.kind() != kBranchPage && page.kind() != kLeafPage) {
      note(where + ": kind " + std::to_string(page.kind()));
      return std::nullopt;
    }
    if (count == 0 || count > kPageCapacity) {
      note(where + ": count " + std::to_string(count));
      return std::nullopt;
    }
    for (std::uint32_t i = 2; i <= count; ++i) {
      // Strictly ascending: (5, 2) before (5, 7) passes, while the same pair twice is reported.
      if (!(page.pair_of(i - 1) < page.pair_of(i))) note(where + ": entries out of order at " + std::to_string(i));
    }
    if (page.kind() == kLeafPage) {
      // Depths start at 1 for the root, so 0 means no leaf has been seen; the first leaf sets the
      // depth for the rest.
      if (leaf_depth_ == 0) leaf_depth_ = depth;
      if (depth != leaf_depth_) note(where + ": leaf at depth " + std::to_string(depth));
      for (std::uint32_t i = 1; i <= count; ++i) {
        const IndexEntry entry = page.entry(i);
        if (entry == kEndEntry) {
          if (end_seen_ || !rightmost || i != count) note(where + ": end entry out of place");
          end_seen_ = true;
        } else if (entry.record() != entry.pair.record) {
          note(where + ": entry " + std::to_string(i) + " names another record");
        }
      }
      return page.pair_of(count);
    }
    for (std::uint32_t i = 1; i <= count; ++i) {
      const IndexEntry entry = page.entry(i);
      if (!usable(entry.child(), where + " entry " + std::to_string(i))) continue;
      const std::optional<KeyPair> largest = visit(entry.child(), depth + 1, rightmost && i == count);
      // A child without a pair has its own finding already, so its separator is not compared.
      if (largest && *largest != entry.pair) {
        note(where + ": separator " + std::to_string(i) + " differs from its child's largest pair");
      }
    }
    return page.pair_of(count);
  }

  void check_free_list(std::uint32_t head) {
    for (std::uint32_t offset = head; offset != kNoPage;) {
      if (!usable(offset, "free list")) return;
      // The set also ends the walk when the list loops back on itself.
      if (!free_.insert(offset).second) {
        note("free list: page " + name(offset) + " listed twice");
        return;
      }
      if (in_tree_.contains(offset)) note("free list: page " + name(offset) + " is in the tree");
      PageRef ref = cache_.page(offset);
      offset = decode_u32(ref.data() + kFreeNextOffset);
    }
  }

  IndexTree& tree_;
  PageCache& cache_;
  std::uint32_t page_count_ = 0;
  std::set<std::uint32_t> in_tree_;
  std::set<std::uint32_t> free_;
  int leaf_depth_ = 0;
  bool end_seen_ = false;
  std::vector<std::string> findings_;
};

}  // namespace

std::vector<std::string> check_index(IndexTree& tree) { return Checker(tree).run(); }

}  // namespace tamsk
