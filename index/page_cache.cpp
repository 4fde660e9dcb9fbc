/*
 * Keeps blocks of a file in pool memory and serves pages out of them. A lookup goes through the
 * directory; a miss makes room, takes a block from the pool and fills it from the file. Changes
 * stay in memory, marked per block, until a reclaim, flush or close writes them. Two hold counts,
 * one behind the block and one in the pool, keep a block in place while a PageRef points into it.
 * The logical end bounds reads and writes alike.
 */
#include "index/page_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/platform.h"

namespace tamsk {

namespace {

// Kept in each 16 KB cache block behind its three pages.
struct BlockState {
  std::uint32_t file_offset;
  std::uint32_t holds;  // PageRefs alive on this block
  bool changed;
};
// The state must fit in what the three pages leave of the pool's block, since state_of finds it by
// address alone.
static_assert(PageCache::kBlockBytes + sizeof(BlockState) <= MemoryPool::kCacheBlockSize);

BlockState& state_of(std::uint8_t* block) {
  return *reinterpret_cast<BlockState*>(block + PageCache::kBlockBytes);
}

std::uint32_t block_start(std::uint32_t offset) {
  return offset - offset % PageCache::kBlockBytes;
}

}  // namespace

// Counts the hold twice: make_room looks at the block's own count, the pool at its own. let_go
// undoes both.
PageRef::PageRef(MemoryPool* pool, std::uint8_t* block, std::uint8_t* page, std::uint32_t offset)
    : pool_(pool), block_(block), page_(page), offset_(offset) {
  ++state_of(block_).holds;
  pool_->hold(block_);
}

PageRef::PageRef(PageRef&& other) noexcept
    : pool_(other.pool_),
      block_(std::exchange(other.block_, nullptr)),
      page_(std::exchange(other.page_, nullptr)),
      offset_(other.offset_) {}

PageRef& PageRef::operator=(PageRef&& other) noexcept {
  if (this != &other) {
    // The page held so far is released first, or its block would stay pinned for good.
    let_go();
    pool_ = other.pool_;
    block_ = std::exchange(other.block_, nullptr);
    page_ = std::exchange(other.page_, nullptr);
    offset_ = other.offset_;
  }
  return *this;
}

PageRef::~PageRef() { let_go(); }

void PageRef::let_go() {
  if (block_ == nullptr) return;
  --state_of(block_).holds;
  pool_->unhold(block_);
  block_ = nullptr;
  page_ = nullptr;
}

void PageRef::mark_changed() { state_of(block_).changed = true; }

PageCache::~PageCache() {
  release_all();
  if (file_ != kNoFile) platform().files->close(file_);
}

void PageCache::open(FileHandle file) {
  file_ = file;
  pool_ = &memory_pool();
  std::uint64_t size = 0;
  if (!checked_call(platform().files->file_size(file_, &size))) size = 0;
  logical_end_ = size;
}

std::uint8_t* PageCache::find_block(std::uint32_t block_offset) {
  for (std::size_t i = 0; i < directory_.size(); ++i) {
    if (directory_[i].offset != block_offset) continue;
    // The hit trades places with the front slot and the others stay put: A B C becomes C B A after
    // a hit on C. page_bytes_in_front relies on the front slot being the last one used.
    if (i != 0) std::swap(directory_[i], directory_[0]);
    pool_->touch(directory_[0].block);
    return directory_[0].block;
  }
  return nullptr;
}

void PageCache::make_room() {
  // Goes from the back, away from the latest hit. Held blocks are skipped, so the directory can
  // exceed kMaxBlocks when too many are held.
  for (std::size_t i = directory_.size(); directory_.size() >= kMaxBlocks && i-- > 0;) {
    std::uint8_t* block = directory_[i].block;
    if (state_of(block).holds != 0) continue;
    if (state_of(block).changed) write_back(block);
    directory_.erase(directory_.begin() + static_cast<std::ptrdiff_t>(i));
    pool_->release(block);
  }
}

std::uint8_t* PageCache::new_block(std::uint32_t block_offset, bool read) {
  make_room();
  auto* block = static_cast<std::uint8_t*>(pool_->allocate_cache_block(this));
  // Given back when a failed read ends the run here. While a report is
  // already under way the block stays, all zeros: its pages read as damaged
  // and nothing is built on them.
  PoolBlockGuard guard(block);
  state_of(block) = BlockState{block_offset, 0, false};
  // Past the logical end the file holds nothing (it is never longer): only
  // the bytes before it are read.
  const std::size_t held =
      !read || logical_end_ <= block_offset
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, logical_end_ - block_offset));
  if (held > 0) read_or_blank(file_, block_offset, block, held, 0);
  std::memset(block + held, 0, kBlockBytes - held);
  // Inserted only once filled, so a read that raises leaves no slot naming the block the guard
  // gives back.
  directory_.insert(directory_.begin(), Slot{block_offset, block});
  guard.keep();
  return block;
}

std::uint8_t* PageCache::page_bytes(std::uint32_t offset) {
  const std::uint32_t start = block_start(offset);
  std::uint8_t* block = find_block(start);
  if (block == nullptr) block = new_block(start, true);
  // A page touched past the end counts as part of the file from here on, so a later write_back
  // covers it.
  logical_end_ = std::max<std::uint64_t>(logical_end_, std::uint64_t{offset} + kPageSize);
  return block + (offset - start);
}

PageRef PageCache::page(std::uint32_t offset) {
  std::uint8_t* page = page_bytes(offset);
  const std::uint32_t start = block_start(offset);
  return PageRef(pool_, page - (offset - start), page, offset);
}

PageRef PageCache::append_page() {
  // Rounds a ragged end up to a page boundary: with 4096-byte pages, an end of 5000 puts the new
  // page at 8192.
  const std::uint64_t at = (logical_end_ + kPageSize - 1) / kPageSize * kPageSize;
  const auto offset = static_cast<std::uint32_t>(at);
  const std::uint32_t start = block_start(offset);
  std::uint8_t* block = find_block(start);
  // A page that opens its block has nothing before it to read; otherwise the earlier pages must
  // come from the file.
  if (block == nullptr) block = new_block(start, offset != start);
  logical_end_ = at + kPageSize;
  std::uint8_t* page = block + (offset - start);
  std::memset(page, 0, kPageSize);
  PageRef ref(pool_, block, page, offset);
  ref.mark_changed();
  return ref;
}

bool PageCache::write_back(std::uint8_t* block) {
  BlockState& state = state_of(block);
  // Cut at the logical end so the file gains no unused pages: with the end at 20480, the block at
  // 12288 writes 8192 bytes, not 12288.
  const std::uint64_t end =
      std::min<std::uint64_t>(std::uint64_t{state.file_offset} + kBlockBytes, logical_end_);
  if (end > state.file_offset) {
    if (!write_whole(file_, state.file_offset, block, static_cast<std::size_t>(end - state.file_offset))) {
      return false;
    }
    ++write_backs_;
  }
  // Cleared only after the write succeeded, so a failed block still counts as changed.
  state.changed = false;
  return true;
}

void PageCache::give_up_cache_block(void* given) {
  auto* block = static_cast<std::uint8_t*>(given);
  auto slot = std::find_if(directory_.begin(), directory_.end(),
                           [block](const Slot& s) { return s.block == block; });
  if (slot == directory_.end()) return;
  // A failing write-back raises here and the block stays cached; only while a
  // report is under way does the change go with the block.
  if (state_of(block).changed) write_back(block);
  // Only the slot goes; unlike make_room, this does not release the block, as the pool is the one
  // taking it.
  directory_.erase(slot);
}

void PageCache::flush() {
  for (std::size_t i = 0; i < directory_.size(); ++i) {
    if (state_of(directory_[i].block).changed) write_back(directory_[i].block);
  }
}

void PageCache::close() {
  flush();
  release_all();
  // The handle is cleared before the close, so the destructor won't close it again if this call
  // raises.
  const FileHandle file = std::exchange(file_, kNoFile);
  if (file != kNoFile) checked_call(platform().files->close(file));
}

void PageCache::release_all() {
  while (!directory_.empty()) {
    std::uint8_t* block = directory_.back().block;
    directory_.pop_back();
    pool_->release(block);
  }
}

}  // namespace tamsk
