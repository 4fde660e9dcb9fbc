/*
 * Hands out aligned blocks from one arena, taking the first free block that is large enough,
 * splitting off what is left over and merging free neighbours on release. When nothing fits, cache
 * blocks without a hold are taken back, longest unused first, until a request fits or none remain.
 * Each header's two sizes lead to the blocks on either side, so a split or merge must also correct
 * previous_size in the block that follows. free_bytes_ counts the usable bytes of free blocks
 * without their headers.
 */
#include "console/memory_pool.h"

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace tamsk {

// Every block, free or in use, starts with this header; blocks follow each
// other without gaps from the start of the arena to its end. Aligned to 16,
// so that it keeps its 48 bytes where pointers take 4.
struct alignas(16) MemoryPool::Header {
  std::uint32_t check_word;  // kFree, kInUse or kCache
  // Number of holds in force; above 0, reclaim_one passes the block over and release refuses it.
  std::uint16_t holds;
  std::uint16_t unused;
  std::uint64_t size;           // the whole block, header included, a multiple of 16
  std::uint64_t previous_size;  // size of the block before, 0 for the first
  PoolClient* owner;            // cache blocks only
  // The neighbours on the list the block is on (BlockList): towards the
  // list's head and towards its tail.
  Header* list_previous;
  Header* list_next;
};

namespace {
constexpr std::uint32_t kFree = 0x46524545;   // "FREE"
constexpr std::uint32_t kInUse = 0x55534544;  // "USED"
constexpr std::uint32_t kCache = 0x43414348;  // "CACH"
constexpr std::size_t kAlign = 16;
// The smallest rest of a free block that becomes a free block of its own
// (its header and one aligned unit); a smaller rest stays with the block.
constexpr std::size_t kMinimumSplit = MemoryPool::kBlockHeaderSize + kAlign;
constexpr int kPoolExitCode = 9;

// The mask works because kAlign is a power of two: 1 becomes 16, 16 stays 16 and 17 becomes 32.
std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

MemoryPool::MemoryPool(std::size_t capacity) {
  static_assert(sizeof(Header) == kBlockHeaderSize && kBlockHeaderSize % kAlign == 0);
  // Rounding down lets block sizes, all multiples of 16, add up to the arena exactly. A very small
  // capacity is raised to 96 bytes, two headers.
  capacity_ = capacity & ~(kAlign - 1);
  if (capacity_ < 2 * sizeof(Header)) capacity_ = 2 * sizeof(Header);
  arena_ = static_cast<std::uint8_t*>(reserve_memory(capacity_));
  if (arena_ == nullptr) {
    // No memory for the pool at all: every request ends the run with 273.
    capacity_ = 0;
    return;
  }
  // One free block spans the whole arena; its previous_size of 0 tells previous that nothing comes
  // before it.
  Header* all = first();
  *all = Header{kFree, 0, 0, capacity_, 0, nullptr, nullptr, nullptr};
  free_list_.push_front(all);
  free_bytes_ = capacity_ - sizeof(Header);
}

MemoryPool::~MemoryPool() { return_memory(arena_, capacity_); }

MemoryPool::Header* MemoryPool::first() const { return reinterpret_cast<Header*>(arena_); }

MemoryPool::Header* MemoryPool::next(Header* block) const {
  std::uint8_t* after = reinterpret_cast<std::uint8_t*>(block) + block->size;
  if (after >= arena_ + capacity_) return nullptr;
  return reinterpret_cast<Header*>(after);
}

MemoryPool::Header* MemoryPool::previous(Header* block) const {
  if (block->previous_size == 0) return nullptr;
  const auto at = static_cast<std::uint64_t>(reinterpret_cast<std::uint8_t*>(block) - arena_);
  // A size that reaches back past the arena's start, or is no multiple of 16, cannot lead to a
  // header, so it is caught before the pointer is formed.
  if (block->previous_size > at || block->previous_size % kAlign != 0) {
    damaged();
    return nullptr;
  }
  return reinterpret_cast<Header*>(reinterpret_cast<std::uint8_t*>(block) - block->previous_size);
}

void MemoryPool::damaged() const {
  // During a report run_time_error would simply return, and the caller would go on walking damaged
  // headers.
  if (process_state().report_under_way) end_process(kPoolExitCode);
  run_time_error(err::kPoolDamaged);
}

void MemoryPool::check(Header* block) const {
  std::uint8_t* at = reinterpret_cast<std::uint8_t*>(block);
  const bool word_ok =
      block->check_word == kFree || block->check_word == kInUse || block->check_word == kCache;
  // The size may not exceed what is left of the arena from this header on, so stepping to the next
  // block stays inside it.
  if (!word_ok || block->size < sizeof(Header) || block->size % kAlign != 0 ||
      block->size > static_cast<std::uint64_t>(arena_ + capacity_ - at)) {
    damaged();
  }
}

MemoryPool::Header* MemoryPool::header_of(void* block) const {
  auto* at = static_cast<std::uint8_t*>(block);
  // Range and alignment are tested before the header is read, because a foreign pointer may have
  // no readable memory in front of it.
  if (at < arena_ + sizeof(Header) || at >= arena_ + capacity_ ||
      (at - arena_) % kAlign != 0) {
    run_time_error(err::kBlockNotFromPool);
    return nullptr;
  }
  auto* header = reinterpret_cast<Header*>(at - sizeof(Header));
  // kFree is refused as well, so giving a block back twice is error 274 as long as its old header
  // has not been reused or overwritten.
  if (header->check_word != kInUse && header->check_word != kCache) {
    run_time_error(err::kBlockNotFromPool);
    return nullptr;
  }
  return header;
}

MemoryPool::Header* MemoryPool::find_fit(std::size_t total) {
  // At best all free space is one block, whose size is free_bytes_ plus its header. With 160 free
  // bytes no block exceeds 208, so a total of 224 fails without a walk.
  if (free_bytes_ + sizeof(Header) < total) return nullptr;
  for (Header* block = free_list_.head; block != nullptr; block = block->list_next) {
    check(block);
    if (block->check_word != kFree) damaged();
    if (block->size >= total) return block;
  }
  return nullptr;
}

void MemoryPool::BlockList::push_front(Header* block) {
  block->list_previous = nullptr;
  block->list_next = head;
  if (head != nullptr) head->list_previous = block;
  head = block;
  if (tail == nullptr) tail = block;
}

// The block must be on this list: one with both links null is taken for the sole member, and head
// and tail both become null.
void MemoryPool::BlockList::unlink(Header* block) {
  if (block->list_previous != nullptr) block->list_previous->list_next = block->list_next;
  else head = block->list_next;
  if (block->list_next != nullptr) block->list_next->list_previous = block->list_previous;
  else tail = block->list_previous;
  block->list_previous = block->list_next = nullptr;
}

// The block must be free and at least total bytes long. Carving 112 from a block of 208 leaves a
// free block of 96; free_bytes_ drops from 160 by 48 for the new header and by 64 for the data, to
// 48.
void* MemoryPool::carve(Header* block, std::size_t total, std::uint32_t kind) {
  free_list_.unlink(block);
  // A rest under 64 bytes stays with the block, so the caller may get up to 48 bytes more than the
  // rounded size.
  if (block->size - total >= kMinimumSplit) {
    auto* rest = reinterpret_cast<Header*>(reinterpret_cast<std::uint8_t*>(block) + total);
    *rest = Header{kFree, 0, 0, block->size - total, total, nullptr, nullptr, nullptr};
    if (Header* after = next(rest)) after->previous_size = rest->size;
    free_list_.push_front(rest);
    block->size = total;
    free_bytes_ -= sizeof(Header);
  }
  block->check_word = kind;
  block->holds = 0;
  block->owner = nullptr;
  block->list_previous = block->list_next = nullptr;
  free_bytes_ -= block->size - sizeof(Header);
  return reinterpret_cast<std::uint8_t*>(block) + sizeof(Header);
}

// Merges with the block after, then with the one before. No two free blocks are ever left side by
// side, so one look in each direction is enough. A free block before is already on the free list
// and grows in place, which is why that path pushes nothing.
MemoryPool::Header* MemoryPool::free_block(Header* block) {
  if (block->check_word == kCache) {
    use_list_.unlink(block);
    --cache_blocks_;
  }
  block->check_word = kFree;
  block->holds = 0;
  block->owner = nullptr;
  free_bytes_ += block->size - sizeof(Header);
  if (Header* after = next(block)) {
    check(after);
    if (after->check_word == kFree) {
      free_list_.unlink(after);
      block->size += after->size;
      // The absorbed header becomes usable: two free blocks of 64 offer 32 bytes, the merged block
      // of 128 offers 80.
      free_bytes_ += sizeof(Header);
      if (Header* beyond = next(block)) beyond->previous_size = block->size;
    }
  }
  if (Header* before = previous(block)) {
    check(before);
    if (before->check_word == kFree) {
      before->size += block->size;
      free_bytes_ += sizeof(Header);
      if (Header* beyond = next(before)) beyond->previous_size = before->size;
      return before;
    }
  }
  free_list_.push_front(block);
  return block;
}

MemoryPool::Header* MemoryPool::reclaim_one() {
  for (Header* block = use_list_.tail; block != nullptr; block = block->list_previous) {
    if (block->holds != 0) continue;
    void* data = reinterpret_cast<std::uint8_t*>(block) + sizeof(Header);
    // The owner is told while the data and header are still whole; free_block clears the owner and
    // may merge the block away, so it has to come second.
    block->owner->give_up_cache_block(data);
    ++taken_back_;
    return free_block(block);
  }
  return nullptr;
}

void MemoryPool::no_room() {
  if (process_state().report_under_way) end_process(kPoolExitCode);
  run_time_error(err::kNoMemory);
  // Keeps the noreturn promise in case run_time_error comes back.
  end_process(kPoolExitCode);
}

bool MemoryPool::request_fails() {
  ++requests_;
  return failing_request_ != 0 && requests_ == failing_request_;
}

void* MemoryPool::allocate_kind(std::size_t size, std::uint32_t kind, PoolClient* owner) {
  if (request_fails()) no_room();
  // A request for 0 bytes is treated as 1, so each block has data behind its header. For 100 bytes
  // the total is 112 + 48 = 160.
  const std::size_t total = round_up(size == 0 ? 1 : size) + sizeof(Header);
  Header* block = find_fit(total);
  while (block == nullptr) {
    Header* freed = reclaim_one();
    if (freed == nullptr) no_room();
    // The freed block, already merged with its free neighbours, is tried first, which often saves
    // another search of the list.
    block = freed->size >= total ? freed : find_fit(total);
  }
  void* data = carve(block, total, kind);
  if (kind == kCache) {
    block->owner = owner;
    use_list_.push_front(block);
    ++cache_blocks_;
  }
  return data;
}

void* MemoryPool::allocate(std::size_t size) { return allocate_kind(size, kInUse, nullptr); }

void* MemoryPool::allocate_cache_block(PoolClient* owner) {
  return allocate_kind(kCacheBlockSize, kCache, owner);
}

void* MemoryPool::allocate_largest(std::size_t keep_free, std::size_t* size) {
  if (request_fails()) no_room();
  // Taking back everything without a hold first lets neighbouring free blocks merge before the
  // largest is chosen.
  while (reclaim_one() != nullptr) {
  }
  Header* largest = nullptr;
  for (Header* block = free_list_.head; block != nullptr; block = block->list_next) {
    check(block);
    if (largest == nullptr || block->size > largest->size) largest = block;
  }
  // The reserve includes one header: keeping 16384 bytes free sets aside 16432, room for one cache
  // block. A caller that needs several must count the further headers in keep_free.
  const std::size_t reserve = round_up(keep_free) + (keep_free ? sizeof(Header) : 0);
  if (largest == nullptr || largest->size < reserve + sizeof(Header) + kMinimumSplit) no_room();
  const std::size_t total = (largest->size - reserve) & ~(kAlign - 1);
  // A nonzero keep_free reserves at least 64 bytes, enough for carve to split off, and zero leaves
  // no rest at all; either way the block is exactly total bytes long.
  void* data = carve(largest, total, kInUse);
  *size = total - sizeof(Header);
  return data;
}

void MemoryPool::release(void* block) {
  Header* header = header_of(block);
  if (header == nullptr) return;
  // header_of has looked only at the check word; the size must hold too, since free_block finds
  // the next block by it.
  check(header);
  if (header->holds != 0) {
    run_time_error(err::kBlockStillHeld);
    return;
  }
  free_block(header);
}

void MemoryPool::touch(void* cache_block) {
  // The most recently used block is touched again and again on a walk; it is
  // known without looking at its header.
  if (most_recent(cache_block)) return;
  Header* header = header_of(cache_block);
  if (header == nullptr || header->check_word != kCache || header == use_list_.head) return;
  use_list_.unlink(header);
  use_list_.push_front(header);
}

bool MemoryPool::most_recent(const void* cache_block) const {
  return use_list_.head != nullptr &&
         cache_block == reinterpret_cast<const std::uint8_t*>(use_list_.head) + sizeof(Header);
}

void MemoryPool::hold(void* cache_block) {
  if (Header* header = header_of(cache_block)) ++header->holds;
}

void MemoryPool::unhold(void* cache_block) {
  if (Header* header = header_of(cache_block)) {
    // An unhold too many stops at 0; wrapping to 65535 would keep the block from being taken back.
    if (header->holds > 0) --header->holds;
  }
}

// While a RunTimeError unwinds, the report flag is already set, so a refused release returns here
// instead of throwing a second exception.
PoolBlockGuard::~PoolBlockGuard() {
  if (block_ != nullptr) memory_pool().release(block_);
}

}  // namespace tamsk
