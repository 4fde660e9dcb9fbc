// The index build over group tables: the file bytes for small tables, the
// shape at one full leaf, the same bytes in memory and through run files,
// and the failures that make it do nothing or end the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/index_check.h"
#include "index/index_runs.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/call_recorder.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::string kIndex = "temp0001.fdx";
const std::vector<std::string> kSound;

// Opens group.dbf, builds the index file and closes the table again.
void build_groups(const std::string& name = kIndex) {
  open_table(group_table());
  set_index_file(group_index(), name);
  build_index(group_table(), group_index(), 0);
  EXPECT_TRUE(at_end(group_table()));
  close_table(group_table());
}

std::vector<KeyPair> walk_file(const std::string& name) {
  IndexTree tree;
  open_tree(tree, name);
  EXPECT_EQ(check_index(tree), kSound);
  std::vector<KeyPair> pairs = walk_forward(tree);
  tree.close();
  return pairs;
}

std::vector<KeyPair> sorted_pairs(const std::vector<long long>& numbers) {
  std::vector<KeyPair> pairs;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    pairs.push_back({static_cast<std::int32_t>(numbers[i]), static_cast<std::uint32_t>(i + 1)});
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

class IndexBuild : public ProcessTest {};

TEST_F(IndexBuild, ThreeRecordsGiveTheWorkedFile) {
  write_groups({5, 5, 7});
  build_groups();
  EXPECT_EQ(read_file(kIndex), worked_example_bytes());
}

TEST_F(IndexBuild, AnEmptyTableGivesThreePagesAndAStaleFileIsReplaced) {
  write_file(kIndex, worked_example_bytes());
  write_file("temp0001.fdx.fdx", std::string("never touched"));
  write_groups({});
  build_groups();
  EXPECT_EQ(read_file(kIndex), empty_index_bytes());
}

TEST_F(IndexBuild, ANameWithoutDotGetsTheExtension) {
  write_groups({5, 5, 7});
  build_groups("temp0001");
  EXPECT_EQ(read_file(kIndex), worked_example_bytes());
  EXPECT_FALSE(file_exists("temp0001"));
}

TEST_F(IndexBuild, OneFullLeafThenTwoLeaves) {
  struct Case {
    long long records;
    std::uint16_t first_leaf;
    std::vector<std::uint16_t> root_children;  // counts of the root's leaves
  };
  const Case cases[] = {{338, 339, {339}}, {339, 339, {339, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    std::vector<long long> numbers;
    for (long long i = 0; i < c.records; ++i) numbers.push_back((i * 7919) % 500 - 250);
    write_groups(numbers);
    build_groups();
    std::vector<std::uint8_t> file = read_file(kIndex);
    const std::size_t pages = c.root_children.size() + 2;
    ASSERT_EQ(file.size(), pages * kPageSize);
    const std::uint32_t root = decode_u32(file.data() + kHeaderRootOffset);
    EXPECT_EQ(root, (pages - 1) * kPageSize);  // the root is written last
    PageView root_page(file.data() + root);
    EXPECT_EQ(root_page.kind(), kBranchPage);
    ASSERT_EQ(root_page.count(), c.root_children.size());
    for (std::size_t i = 0; i < c.root_children.size(); ++i) {
      PageView leaf(file.data() + root_page.child_of(i + 1));
      EXPECT_EQ(leaf.kind(), kLeafPage);
      EXPECT_EQ(leaf.count(), c.root_children[i]);
    }
    EXPECT_EQ(walk_file(kIndex), sorted_pairs(numbers));
  }
}

TEST_F(IndexBuild, OrdersEqualNegativeExtremeAndDeletedRows) {
  const std::vector<long long> numbers = {7, 5, 5, -1, 0, 99999999, -9999999, 5, 0};
  write_groups(numbers, {false, true, false, false, true, false, false, true, false});
  build_groups();
  EXPECT_EQ(walk_file(kIndex), sorted_pairs(numbers));
}

TEST_F(IndexBuild, AReadOnlyFileMakesItDoNothing) {
  write_groups({5, 5, 7});
  write_file(kIndex, std::string("stale"));
  std::filesystem::permissions(kIndex, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  open_table(group_table());
  set_index_file(group_index(), kIndex);
  const std::uint64_t reads = files_.calls(FileCall::kRead);
  build_index(group_table(), group_index(), 0);
  EXPECT_EQ(files_.calls(FileCall::kRead), reads);
  EXPECT_EQ(record_number(group_table()), 1u);
  EXPECT_EQ(read_file(kIndex), std::vector<std::uint8_t>({'s', 't', 'a', 'l', 'e'}));
  EXPECT_EQ(error_number_of([] { open_index(group_table(), group_index()); }), err::kIndexOpenFailed);
  EXPECT_EQ(attached_index_count(group_table()), 0);
  close_table(group_table());
}

TEST_F(IndexBuild, AShortPageWriteIs294) {
  write_groups({5, 5, 7});
  open_table(group_table());
  set_index_file(group_index(), kIndex);
  files_.short_write(1, 100);
  EXPECT_EQ(error_number_of([] { build_index(group_table(), group_index(), 0); }), err::kShortWrite);
}

// The same table in a large pool (in memory), small ones (two, three and
// five runs: the merge of a few heads, down to one as the runs run out) and a
// tiny one (more than 50 runs, merged in several passes). The runs live in
// one nameless file: at no call of the build does the directory hold any
// name but the table's and the index's, so no run can be swapped for a link
// between its write and its read, and none is left behind.
TEST_F(IndexBuild, RunsGiveTheSameBytesAsMemory) {
  std::mt19937 rng(4242);
  std::vector<long long> numbers;
  for (int i = 0; i < 60000; ++i) numbers.push_back(static_cast<long long>(rng() % 20000) - 5000);
  write_groups(numbers);
  build_groups();
  EXPECT_EQ(files_.calls(FileCall::kCreateNameless), 0u);
  const std::vector<std::uint8_t> in_memory = read_file(kIndex);
  EXPECT_EQ(walk_file(kIndex), sorted_pairs(numbers));
  const std::uint64_t run_bytes = (numbers.size() + 1) * kEntrySize;

  struct Case {
    std::size_t pool;
    bool merged_in_passes;  // more than 50 runs
  };
  for (const Case& c : {Case{640 << 10, false}, Case{512 << 10, false}, Case{270 << 10, false}, Case{80 << 10, true}}) {
    SCOPED_TRACE(c.pool);
    reset_process(c.pool);
    files_.clear_faults();
    std::filesystem::remove(kIndex);
    CallRecorder recorder(files_);
    platform().files = &recorder;
    std::vector<std::string> stray;
    files_.before_each_call([&](FileCall) {
      std::vector<std::string> names = directory_names();
      std::erase(names, "group.dbf");
      std::erase(names, kIndex);
      stray.insert(stray.end(), names.begin(), names.end());
    });
    build_groups();
    files_.before_each_call({});
    platform().files = &files_;

    std::uint64_t creates = 0;
    std::uint64_t written = 0;
    std::uint64_t read = 0;
    for (const RecordedCall& call : recorder.calls()) {
      if (call.kind == FileCall::kCreateNameless) ++creates;
      if (call.path != kNamelessPath) continue;
      if (call.kind == FileCall::kWrite) written += call.bytes;
      if (call.kind == FileCall::kRead) read += call.bytes;
      EXPECT_TRUE(call.kind == FileCall::kCreateNameless || call.kind == FileCall::kWrite ||
                  call.kind == FileCall::kRead || call.kind == FileCall::kClose)
          << "the run file is never opened or erased by name";
    }
    EXPECT_EQ(creates, 1u) << "one run file for every run";
    // One merge writes every entry once into the runs; more than 50 runs
    // are merged in passes, which write them again.
    if (c.merged_in_passes) {
      EXPECT_GT(written, run_bytes);
    } else {
      EXPECT_EQ(written, run_bytes);
    }
    EXPECT_EQ(read, written) << "every run read once, never past its end";
    EXPECT_EQ(read_file(kIndex), in_memory);
#ifdef _WIN32
    // Where the file system cannot take a name away from an open file, the
    // run file's name is seen until it is closed; nothing else is.
    std::erase_if(stray, [](const std::string& name) {
      return name.starts_with("tamsk_") && name.ends_with(".tmp");
    });
#endif
    EXPECT_EQ(stray, std::vector<std::string>{});
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"group.dbf", kIndex}));
  }
}

// What the pool leaves for the work block decides how many entries each
// sorted run holds, and so every run write's length: the writes of a build
// through runs with a given pool stay as they are, whatever the layout of the
// objects the pool holds beside the work block.
TEST_F(IndexBuild, RunWritesWithAGivenPoolKeepTheirLengths) {
  std::vector<long long> numbers;
  for (int i = 0; i < 60000; ++i) numbers.push_back((i * 7919LL) % 60000);
  write_groups(numbers);
  reset_process(512 << 10);
  CallRecorder recorder(files_);
  platform().files = &recorder;
  build_groups();
  platform().files = &files_;
  std::vector<std::size_t> run_writes;
  for (const RecordedCall& call : recorder.calls()) {
    if (call.kind == FileCall::kWrite && call.path != kIndex && call.path != "group.dbf") {
      run_writes.push_back(call.bytes);
    }
  }
  // Runs of 28,629, 28,629 and 2,743 entries, each written in buffers of
  // two thirds of the work block's arrays.
  EXPECT_EQ(run_writes, (std::vector<std::size_t>{229032, 114516, 229032, 114516, 32916}));
}

// A run buffer of more than 512 KiB goes to the run file in writes of 512
// KiB, one after another, and the tree is the one built in memory.
TEST_F(IndexBuild, LargeRunBuffersAreWrittenInPiecesOf512KiB) {
  std::vector<long long> numbers;
  for (int i = 0; i < 150000; ++i) numbers.push_back((i * 7919LL) % 90000);
  write_groups(numbers);
  build_groups();
  const std::vector<std::uint8_t> in_memory = read_file(kIndex);
  reset_process(2 << 20);
  CallRecorder recorder(files_);
  platform().files = &recorder;
  build_groups();
  platform().files = &files_;
  std::uint64_t written = 0;
  std::size_t pieces = 0;
  for (const RecordedCall& call : recorder.calls()) {
    if (call.path != kNamelessPath || call.kind != FileCall::kWrite) continue;
    EXPECT_LE(call.bytes, kRunWritePiece);
    EXPECT_EQ(call.offset, written) << "each write where the one before ended";
    written += call.bytes;
    pieces += call.bytes == kRunWritePiece;
  }
  EXPECT_EQ(written, (numbers.size() + 1) * kEntrySize);
  EXPECT_GE(pieces, 1u);
  EXPECT_EQ(read_file(kIndex), in_memory);
}

}  // namespace
}  // namespace tamsk::testing
