// The index page cache: held blocks stay while others are reclaimed and
// written back, appended pages at a block start cost no read, failed reads
// and the logical end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/page_cache.h"
#include "platform/platform.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::string kFile = "cache.fdx";
constexpr std::uint32_t kBlock = PageCache::kBlockBytes;

class PageCacheTest : public ProcessTest {
 protected:
  // Room for three cache blocks.
  PageCacheTest() : ProcessTest(3 * (MemoryPool::kCacheBlockSize + MemoryPool::kBlockHeaderSize) + 512) {}

  void open_file(std::size_t pages) {
    write_file(kFile, std::vector<std::uint8_t>(pages * kPageSize, 0));
    FileHandle file = kNoFile;
    ASSERT_EQ(platform().files->open_exclusive(kFile, &file), 0);
    cache_.open(file);
  }
  static std::uint8_t byte_on_disk(std::size_t at) { return read_file(kFile).at(at); }

  PageCache cache_;
};

TEST_F(PageCacheTest, HeldBlocksStayWhileOthersAreReclaimedAndWrittenBack) {
  open_file(30);  // ten blocks
  PageRef held = cache_.page(kPageSize);
  held.data()[7] = 0xAB;
  held.mark_changed();
  for (std::uint32_t block = 1; block < 10; ++block) {
    PageRef ref = cache_.page(block * kBlock + kPageSize);
    ref.data()[0] = static_cast<std::uint8_t>(block);
    ref.mark_changed();
  }
  EXPECT_LE(cache_.cached_blocks(), 3u);
  EXPECT_GE(cache_.write_backs(), 6u);
  // Blocks taken back were written first; the held one was never taken.
  for (std::uint32_t block = 1; block <= 6; ++block) {
    EXPECT_EQ(byte_on_disk(block * kBlock + kPageSize), block) << block;
  }
  EXPECT_EQ(byte_on_disk(kPageSize + 7), 0);
  EXPECT_EQ(held.data()[7], 0xAB);

  held = PageRef();
  cache_.close();
  EXPECT_EQ(byte_on_disk(kPageSize + 7), 0xAB);
  for (std::uint32_t block = 1; block < 10; ++block) {
    EXPECT_EQ(byte_on_disk(block * kBlock + kPageSize), block) << block;
  }
  EXPECT_EQ(memory_pool().cache_blocks(), 0);
}

TEST_F(PageCacheTest, AppendedPagesAtABlockStartAreNotRead) {
  open_file(3);
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  PageRef first = cache_.append_page();
  EXPECT_EQ(first.offset(), kBlock);
  PageRef second = cache_.append_page();
  EXPECT_EQ(second.offset(), kBlock + kPageSize);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads);
  EXPECT_EQ(cache_.logical_end(), kBlock + 2 * kPageSize);
  second.data()[kPageSize - 1] = 0x5A;
  second.mark_changed();
  first = PageRef();
  second = PageRef();
  cache_.close();
  const std::vector<std::uint8_t> file = read_file(kFile);
  ASSERT_EQ(file.size(), kBlock + 2 * kPageSize);
  EXPECT_EQ(file.back(), 0x5A);
}

TEST_F(PageCacheTest, ReadingAPageReadsItsBlockOnce) {
  open_file(6);
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  { PageRef a = cache_.page(0); }
  { PageRef b = cache_.page(2 * kPageSize); }
  { PageRef c = cache_.page(kBlock); }
  EXPECT_EQ(files_.calls(FileCall::kRead), reads + 2);
  cache_.close();
}

TEST_F(PageCacheTest, AFailedReadRaisesItsCodeAndKeepsNoBlock) {
  open_file(3);
  files_.fail_call(FileCall::kRead, 1, dos::kReadFault);
  EXPECT_EQ(error_number_of([&] { PageRef ref = cache_.page(0); }), dos::kReadFault);
  EXPECT_EQ(cache_.cached_blocks(), 0u);
  EXPECT_EQ(memory_pool().cache_blocks(), 0);
  cache_.close();
}

TEST_F(PageCacheTest, AShortWriteOnReclaimIs294) {
  open_file(12);
  {
    PageRef ref = cache_.page(0);
    ref.mark_changed();
  }
  files_.short_write(1, 10);
  EXPECT_EQ(error_number_of([&] {
              for (std::uint32_t block = 1; block < 4; ++block) PageRef ref = cache_.page(block * kBlock);
            }),
            err::kShortWrite);
  cache_.close();
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

// A read that fails while a report is already under way (inside the exit):
// the block stays in the cache, all zeros, and is not given back to the pool
// while the cache still hands out its pages.
TEST_F(PageCacheTest, AFailedReadDuringTheExitKeepsItsBlockOutOfThePool) {
  open_file(3);
  process_state().report_under_way = true;
  files_.fail_call(FileCall::kRead, 1, dos::kReadFault);
  PageRef ref = cache_.page(0);
  EXPECT_EQ(ref.data()[0], 0);
  void* other = memory_pool().allocate(1000);
  const bool overlaps = static_cast<std::uint8_t*>(other) <= ref.data() + kPageSize &&
                        ref.data() < static_cast<std::uint8_t*>(other) + 1000;
  EXPECT_FALSE(overlaps);
  ref = PageRef();
  memory_pool().release(other);
  cache_.close();  // gives the block back once, without a complaint
  process_state().report_under_way = false;
  EXPECT_EQ(cache_.cached_blocks(), 0u);
}

}  // namespace
}  // namespace tamsk::testing
