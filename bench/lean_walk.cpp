// The lean walk over an index file's leaves; see lean_walk.h.
#include "bench/lean_walk.h"

#include <array>

#include "index/index_format.h"
#include "index/page_cache.h"
#include "platform/platform.h"

namespace tamsk::bench {
namespace {

// A branch page on the path from the root: its offset, the entry the path
// goes through and its count of entries.
struct PathStep {
  std::uint32_t offset = 0;
  std::uint32_t entry = 0;
  std::uint32_t count = 0;
};

// The page at `offset` through the cache, when it lies on the page grid and
// is a well-formed page; nullptr otherwise.
std::uint8_t* tree_page(PageCache& cache, std::uint32_t offset) {
  if (offset == 0 || offset % kPageSize != 0 || std::uint64_t{offset} + kPageSize > cache.logical_end()) {
    return nullptr;
  }
  std::uint8_t* bytes = cache.page_bytes(offset);
  return PageView(bytes).well_formed() ? bytes : nullptr;
}

}  // namespace

LeanWalkResult lean_walk(FileHandle file) {
  LeanWalkResult result;
  std::uint8_t header_bytes[kHeaderSize] = {};
  std::size_t got = 0;
  platform().files->read_at(file, 0, header_bytes, kHeaderSize, &got);
  const IndexHeader header = decode_header(header_bytes);
  PageCache cache;
  cache.open(file);

  // Down the first entries from the root to the first leaf.
  std::array<PathStep, kMaxPathLength> path{};
  int branches = 0;
  std::uint32_t leaf_offset = header.root;
  std::uint8_t* leaf = nullptr;
  for (;;) {
    std::uint8_t* bytes = tree_page(cache, leaf_offset);
    if (bytes == nullptr) return result;
    const PageView page(bytes);
    if (page.kind() == kLeafPage) {
      leaf = bytes;
      break;
    }
    if (branches == kMaxPathLength - 1) return result;
    path[static_cast<std::size_t>(branches++)] = PathStep{leaf_offset, 1, page.count()};
    leaf_offset = page.child_of(1);
  }

  std::int32_t previous = 0;
  bool first = true;
  for (;;) {
    const std::uint32_t count = decode_u16(leaf + kPageCountOffset);
    const std::uint8_t* entry = leaf + kPageEntriesOffset;
    for (std::uint32_t i = 0; i < count; ++i, entry += kEntrySize) {
      if (decode_u32(entry + kEntryFirstOffset) == kEndFirst) {
        cache.close();
        return result;
      }
      const std::int32_t key = decode_i32(entry + kEntryKeyOffset);
      result.repeats += !first && key == previous;
      previous = key;
      first = false;
      ++result.entries;
    }
    // On to the next leaf: the lowest branch with an entry after the one the
    // path went through, then its child's first entries down. Every page of
    // the path is looked at again, from the root, as a descent would, so
    // that the cache keeps them while the leaves stream past.
    int turn = branches - 1;
    while (turn >= 0 && path[static_cast<std::size_t>(turn)].entry == path[static_cast<std::size_t>(turn)].count) {
      --turn;
    }
    if (turn < 0) break;  // no end entry: a malformed file
    ++path[static_cast<std::size_t>(turn)].entry;
    for (int level = 0; level < branches; ++level) {
      PathStep& step = path[static_cast<std::size_t>(level)];
      std::uint8_t* bytes = tree_page(cache, step.offset);
      if (bytes == nullptr) {
        cache.close();
        return result;
      }
      const PageView page(bytes);
      if (level > turn) step = PathStep{step.offset, 1, page.count()};
      const std::uint32_t child = page.child_of(step.entry);
      if (level + 1 < branches) {
        path[static_cast<std::size_t>(level + 1)].offset = child;
      } else {
        leaf_offset = child;
      }
    }
    leaf = tree_page(cache, leaf_offset);
    if (leaf == nullptr || PageView(leaf).kind() != kLeafPage) break;
  }
  cache.close();
  return result;
}

}  // namespace tamsk::bench
