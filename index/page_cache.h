// The page cache of an open index file: pages are read and written in blocks
// of three pages, each block in a 16 KB cache block of the memory pool, which
// may take a block back when memory runs short (a changed block is written
// back first). The tree (index_tree.h) reads and changes pages through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/memory_pool.h"
#include "index/index_format.h"
#include "platform/files.h"

namespace tamsk {

// A page held in the cache. While a PageRef lives, the block holding its page
// is neither taken back by the pool nor dropped by the cache, so data() stays
// valid. Destroy every PageRef before its cache.
class PageRef {
 public:
  PageRef() = default;
  PageRef(PageRef&& other) noexcept;
  PageRef& operator=(PageRef&& other) noexcept;
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef();

  std::uint8_t* data() const { return page_; }
  PageView view() const { return PageView(page_); }
  std::uint32_t offset() const { return offset_; }
  // The page's block reaches the file when it is reclaimed, flushed or closed.
  void mark_changed();

 private:
  friend class PageCache;
  PageRef(MemoryPool* pool, std::uint8_t* block, std::uint8_t* page, std::uint32_t offset);
  void let_go();

  MemoryPool* pool_ = nullptr;  // the cache's pool, which holds the block
  std::uint8_t* block_ = nullptr;
  std::uint8_t* page_ = nullptr;
  std::uint32_t offset_ = 0;
};

class PageCache final : public PoolClient {
 public:
  static constexpr std::uint32_t kPagesPerBlock = 3;
  static constexpr std::uint32_t kBlockBytes = kPagesPerBlock * kPageSize;  // 12288
  // The most blocks one cache keeps on its own; the pool may take more back.
  // The directory is searched in order at every lookup, so it stays short;
  // 64 blocks hold 192 pages, a whole index of about 64,000 records.
  static constexpr std::size_t kMaxBlocks = 64;

  PageCache() = default;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  // Releases every block without writing it and closes the file; never
  // raises. Use close() to keep changes.
  ~PageCache();

  // Takes over the open `file`; its size becomes the logical end.
  void open(FileHandle file);
  bool is_open() const { return file_ != kNoFile; }
  FileHandle file() const { return file_; }

  // The page at `offset`, read with its whole block when the block is not
  // cached. REQUIRES: offset is a multiple of kPageSize.
  PageRef page(std::uint32_t offset);
  // The page at `offset` exactly as page() finds it (the same reads and the
  // same order of use), without holding its block: for reading a page while
  // no other page is asked for. The bytes stay valid until the next call
  // into this cache or the pool. REQUIRES: offset is a multiple of kPageSize.
  std::uint8_t* page_bytes(std::uint32_t offset);
  // The page at `offset` when asking page_bytes for it would change nothing
  // (its block is the first of the directory and the pool's most recently
  // used one, and the page lies inside the logical end); nullptr otherwise.
  std::uint8_t* page_bytes_in_front(std::uint32_t offset) const {
    const std::uint32_t start = offset - offset % kBlockBytes;
    if (directory_.empty() || directory_.front().offset != start ||
        std::uint64_t{offset} + kPageSize > logical_end_ || !pool_->most_recent(directory_.front().block)) {
      return nullptr;
    }
    return directory_.front().block + (offset - start);
  }
  // A new page of zero bytes at the logical end, which grows by one page.
  PageRef append_page();

  // The file size at open, raised by every appended page and past every page
  // touched beyond it.
  std::uint64_t logical_end() const { return logical_end_; }

  // Writes back every changed block. A short write is run-time error 294.
  void flush();
  // Writes back every changed block, releases every block and closes the file.
  void close();

  void give_up_cache_block(void* block) override;

  std::size_t cached_blocks() const { return directory_.size(); }
  // Blocks written back so far (by reclaim, flush or close).
  std::uint64_t write_backs() const { return write_backs_; }

 private:
  struct Slot {
    std::uint32_t offset;
    std::uint8_t* block;
  };

  std::uint8_t* find_block(std::uint32_t block_offset);
  std::uint8_t* new_block(std::uint32_t block_offset, bool read);
  void make_room();
  // False when the write failed while a report was already under way.
  bool write_back(std::uint8_t* block);
  void release_all();

  FileHandle file_ = kNoFile;
  // The pool the blocks come from, set at open; the cache and its PageRefs
  // reach the pool through it.
  MemoryPool* pool_ = nullptr;
  std::uint64_t logical_end_ = 0;
  std::vector<Slot> directory_;  // a hit changes places with the first slot
  std::uint64_t write_backs_ = 0;
};

}  // namespace tamsk
