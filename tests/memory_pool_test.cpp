// The memory pool: cache blocks taken back in order of use and written back
// first, held blocks kept, and the pool's own error numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "console/memory_pool.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

// A cache owner that records which blocks it gave up and "writes back" the
// changed ones.
struct RecordingClient : PoolClient {
  void give_up_cache_block(void* block) override {
    given_up.push_back(block);
    if (changed == block) {
      written_back.push_back(block);
      changed = nullptr;
    }
  }
  std::vector<void*> given_up;
  std::vector<void*> written_back;
  void* changed = nullptr;
};

class MemoryPoolTest : public ProcessTest {
 protected:
  // Room for four cache blocks and a little more.
  MemoryPoolTest() : ProcessTest(4 * (MemoryPool::kCacheBlockSize + MemoryPool::kBlockHeaderSize) + 256) {}
};

TEST_F(MemoryPoolTest, TakesBackTheBlockUsedLongestAgoAndWritesAChangedOneFirst) {
  MemoryPool& pool = memory_pool();
  RecordingClient client;
  void* a = pool.allocate_cache_block(&client);
  void* b = pool.allocate_cache_block(&client);
  void* c = pool.allocate_cache_block(&client);
  void* d = pool.allocate_cache_block(&client);
  pool.touch(a);  // b is now the one used longest ago
  client.changed = b;
  void* e = pool.allocate_cache_block(&client);
  ASSERT_EQ(client.given_up, std::vector<void*>{b});
  EXPECT_EQ(client.written_back, std::vector<void*>{b});
  EXPECT_EQ(e, b);  // its room was reused
  pool.hold(c);
  pool.allocate_cache_block(&client);  // c is next in age but held: d goes
  EXPECT_EQ(client.given_up.back(), d);
  pool.unhold(c);
  (void)a;
}

TEST_F(MemoryPoolTest, AnOrdinaryRequestTakesBackAsManyCacheBlocksAsNeeded) {
  MemoryPool& pool = memory_pool();
  RecordingClient client;
  for (int i = 0; i < 4; ++i) pool.allocate_cache_block(&client);
  void* big = pool.allocate(2 * MemoryPool::kCacheBlockSize + 100);
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(client.given_up.size(), 3u);
  EXPECT_EQ(pool.cache_blocks(), 1);
}

TEST_F(MemoryPoolTest, ARequestThatCannotBeMetIsErrorTwoSeventyThree) {
  MemoryPool& pool = memory_pool();
  RecordingClient client;
  void* held = pool.allocate_cache_block(&client);
  pool.hold(held);
  EXPECT_EQ(error_number_of([&] { pool.allocate(pool.capacity()); }), 273);
  pool.unhold(held);
  EXPECT_EQ(error_number_of([&] { pool.allocate(pool.capacity()); }), 273);
  EXPECT_EQ(client.given_up.size(), 1u);  // taken back once no longer held
}

TEST_F(MemoryPoolTest, LargestBlockLeavesTheAskedRoomFree) {
  MemoryPool& pool = memory_pool();
  RecordingClient client;
  pool.allocate_cache_block(&client);
  std::size_t size = 0;
  void* work = pool.allocate_largest(MemoryPool::kCacheBlockSize, &size);
  EXPECT_EQ(client.given_up.size(), 1u);
  EXPECT_GT(size, 2 * MemoryPool::kCacheBlockSize);
  void* cache = pool.allocate_cache_block(&client);  // fits in the room left
  pool.hold(cache);
  EXPECT_EQ(error_number_of([&] { pool.allocate_cache_block(&client); }), 273);
  pool.unhold(cache);
  pool.release(work);
}

TEST_F(MemoryPoolTest, ChecksWhatIsGivenBack) {
  MemoryPool& pool = memory_pool();
  RecordingClient client;
  int outside = 0;
  EXPECT_EQ(error_number_of([&] { pool.release(&outside); }), 274);
  void* block = pool.allocate(100);
  pool.release(block);
  EXPECT_EQ(error_number_of([&] { pool.release(block); }), 274);  // given back twice
  void* cache = pool.allocate_cache_block(&client);
  pool.hold(cache);
  EXPECT_EQ(error_number_of([&] { pool.release(cache); }), 288);
  pool.unhold(cache);
  pool.release(cache);
  void* before = pool.allocate(64);
  void* victim = pool.allocate(64);
  constexpr std::size_t kHeader = MemoryPool::kBlockHeaderSize;
  std::memset(static_cast<char*>(victim) - kHeader, 0x5A, kHeader);  // damage its header
  // Giving back its neighbour looks at it to join free room.
  EXPECT_EQ(error_number_of([&] { pool.release(before); }), 275);
}

TEST_F(MemoryPoolTest, FreedNeighboursJoinSoTheWholePoolCanBeTakenAgain) {
  MemoryPool& pool = memory_pool();
  const std::size_t free_at_start = pool.free_bytes();
  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(pool.allocate(1000));
  for (int i = 0; i < 10; i += 2) pool.release(blocks[i]);
  for (int i = 1; i < 10; i += 2) pool.release(blocks[i]);
  EXPECT_EQ(pool.free_bytes(), free_at_start);
  pool.release(pool.allocate(free_at_start - 64));
}

TEST_F(MemoryPoolTest, FailingDuringTheExitAfterAReportEndsWithNine) {
  MemoryPool& pool = memory_pool();
  pool.fail_request(pool.requests() + 2);
  int code = run_program([&] {
    add_to_close_list(
        [](void*) {
          memory_pool().allocate(10);  // the failing request, inside the exit
        },
        nullptr);
    pool.allocate(10);
    run_time_error(5);
  });
  EXPECT_EQ(code, 9);
  EXPECT_EQ(console_.text, "\r\nQUELD Run-Time Error # 000005\r\n");
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

TEST_F(MemoryPoolTest, APoolWhoseMemoryCannotBeHadAnswersEveryRequestWithTwoSeventyThree) {
  MemoryPool pool(std::numeric_limits<std::size_t>::max());  // the whole address space
  EXPECT_EQ(pool.capacity(), 0u);
  EXPECT_EQ(error_number_of([&] { pool.allocate(16); }), 273);
  std::size_t size = 0;
  EXPECT_EQ(error_number_of([&] { pool.allocate_largest(0, &size); }), 273);
}

TEST_F(MemoryPoolTest, AnEmptyRequestStillGetsABlockOfItsOwn) {
  MemoryPool& pool = memory_pool();
  void* empty = pool.allocate(0);
  void* next = pool.allocate(16);
  EXPECT_GE(static_cast<std::size_t>(static_cast<char*>(next) - static_cast<char*>(empty)),
            16 + MemoryPool::kBlockHeaderSize);
  pool.release(empty);
  pool.release(next);
}

}  // namespace
}  // namespace tamsk::testing
