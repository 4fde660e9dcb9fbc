// The memory pool: one arena of fixed capacity, taken once at start, from
// which the program's named consumers take their blocks (open tables, record
// groups, one-record buffers, index page caches, the index build's work
// block). Cache blocks can be taken back when a request finds no room.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

// The owner of reclaimable cache blocks (a table's group cache, an index's
// page cache).
class PoolClient {
 public:
  // The pool takes `block` back: the client writes it back first when it
  // holds a change and then forgets it; the pool frees it afterwards. A failed
  // write-back ends the run with its report and leaves the block where it was.
  virtual void give_up_cache_block(void* block) = 0;

 protected:
  ~PoolClient() = default;
};

// Blocks are kept in address order, each behind a header of kBlockHeaderSize
// bytes with a check word, so that a damaged pool (275) or a foreign block
// (274) is found. Free blocks are also linked in the free list, so a search
// visits only them. Cache blocks are linked in the use list, most recently
// used first; the one used longest ago is the first taken back.
//
// Failures: a request that cannot be met even after every cache block that
// is not held has been taken back is run-time error 273. While a report is
// under way, no room or a damaged pool ends the process at once with exit
// code 9.
class MemoryPool {
 public:
  // The program's pool: the index build's work block takes 16 bytes a row, so
  // a table of up to about four million rows is indexed in memory; pages
  // never touched cost nothing (platform/memory.h).
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;
  static constexpr std::size_t kCacheBlockSize = 16384;
  // The bookkeeping in front of every block, free or given out: a block of
  // n bytes takes n rounded up to 16, plus this, of the capacity.
  static constexpr std::size_t kBlockHeaderSize = 48;

  explicit MemoryPool(std::size_t capacity);
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // A block of at least `size` bytes, aligned to 16. Never returns null.
  void* allocate(std::size_t size);
  // A cache block of kCacheBlockSize bytes owned by `owner`, the most recently
  // used one. Never returns null.
  void* allocate_cache_block(PoolClient* owner);
  // The largest block the pool can give once every cache block that is not
  // held has been taken back, less `keep_free` bytes left free for the cache
  // blocks that the block's user still needs. *size receives its size.
  void* allocate_largest(std::size_t keep_free, std::size_t* size);
  // Gives a block back: 274 when the pool never handed it out, 288 while it
  // is held, 275 when its neighbours are damaged.
  void release(void* block);

  // Makes a cache block the most recently used one.
  void touch(void* cache_block);
  // True when `cache_block` is the most recently used one already, so that
  // touching it changes nothing.
  bool most_recent(const void* cache_block) const;
  // A held cache block is never taken back; holds nest.
  void hold(void* cache_block);
  void unhold(void* cache_block);

  std::size_t capacity() const { return capacity_; }
  std::size_t free_bytes() const { return free_bytes_; }
  int cache_blocks() const { return cache_blocks_; }
  // Requests made so far (allocate, allocate_cache_block, allocate_largest).
  std::uint64_t requests() const { return requests_; }
  // Cache blocks taken back from their owners so far.
  std::uint64_t cache_blocks_taken_back() const { return taken_back_; }
  // Test hook: request number `n` (counted from 1 over the pool's life) finds
  // no room, as if the pool were full. 0 turns it off.
  void fail_request(std::uint64_t n) { failing_request_ = n; }

 private:
  struct Header;
  // Blocks linked through their headers' list fields. A block is on at most
  // one list at a time: a free block on the free list, a cache block on the
  // use list; blocks given out for other uses on none.
  struct BlockList {
    Header* head = nullptr;
    Header* tail = nullptr;
    void push_front(Header* block);
    void unlink(Header* block);
  };

  Header* first() const;
  Header* next(Header* block) const;
  Header* previous(Header* block) const;
  Header* header_of(void* block) const;  // 274 for a pointer the pool never gave
  void check(Header* block) const;       // 275 when the header is damaged
  Header* find_fit(std::size_t total);
  void* carve(Header* block, std::size_t total, std::uint32_t kind);
  Header* free_block(Header* block);  // the free block it became part of
  Header* reclaim_one();  // the free block that taking one back made, or null
  void* allocate_kind(std::size_t size, std::uint32_t kind, PoolClient* owner);
  [[noreturn]] void no_room();
  void damaged() const;
  bool request_fails();

  std::uint8_t* arena_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t free_bytes_ = 0;
  int cache_blocks_ = 0;
  BlockList free_list_;  // newest free block first
  BlockList use_list_;   // cache blocks: most recently used first, used longest ago last
  std::uint64_t requests_ = 0;
  std::uint64_t taken_back_ = 0;
  std::uint64_t failing_request_ = 0;
};

// Gives a block taken from the pool back when it goes out of scope, unless it
// was kept: for the moment between taking a block and handing it to its
// owner, when a failure may end the operation.
class PoolBlockGuard {
 public:
  explicit PoolBlockGuard(void* block) : block_(block) {}
  ~PoolBlockGuard();
  PoolBlockGuard(const PoolBlockGuard&) = delete;
  PoolBlockGuard& operator=(const PoolBlockGuard&) = delete;
  void keep() { block_ = nullptr; }

 private:
  void* block_;
};

}  // namespace tamsk
