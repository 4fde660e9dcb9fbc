// The index tree on small files: the worked layout byte for byte, locating,
// stepping across leaves and onto the end, splits, separator changes, freed
// pages, and the failure numbers for malformed pages and short writes; the
// search inside a page against the binary search step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_check.h"
#include "index/index_tree.h"
#include "index/page_search.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::vector<std::string> kSound;

const std::string kFile = "tree.fdx";

class IndexTreeTest : public ProcessTest {
 protected:
  void SetUp() override {
    write_file(kFile, empty_index_bytes());
    open_tree(tree_, kFile);
  }
  void TearDown() override {
    if (tree_.is_open()) close_tree();
  }
  void close_tree() {
    held_ = PageRef();
    tree_.close();
  }

  void insert(KeyPair pair) {
    ASSERT_FALSE(tree_.locate_entry(pair)) << pair.key << "/" << pair.record;
    tree_.insert_entry(pair);
  }
  void remove(KeyPair pair) {
    ASSERT_TRUE(tree_.locate_entry(pair)) << pair.key << "/" << pair.record;
    tree_.remove_entry();
  }
  // Records 1..n with key = record number, in ascending order.
  void insert_ascending(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t r = from; r <= to; ++r) insert({static_cast<std::int32_t>(r), r});
  }
  PageView page(std::uint32_t offset) {
    held_ = tree_.cache().page(offset);
    return held_.view();
  }
  void expect_sound() { EXPECT_EQ(check_index(tree_), kSound); }

  IndexTree tree_;
  PageRef held_;
};

// The binary search as written step by step: the middle of the range left
// compared, an equal pair ending the search.
std::uint32_t binary_search_step_by_step(const PageView& page, KeyPair pair) {
  std::uint32_t lo = 0;
  std::uint32_t hi = page.count() + 1u;
  while (hi - lo > 1) {
    const std::uint32_t mid = (lo + hi) / 2;
    const KeyPair at = page.pair_of(mid);
    if (pair < at) {
      hi = mid;
    } else if (at < pair) {
      lo = mid;
    } else {
      return mid;
    }
  }
  return hi;
}

// On pages in order and out of order (as a damaged file holds them), with
// equal pairs and the extreme keys and record numbers, the page search gives
// the step-by-step result, and so does the search with a guess, whatever the
// guess.
TEST(PageSearch, GivesTheStepByStepResultOnAnyPageWithAnyGuess) {
  constexpr unsigned kSeed = 20240611;
  SCOPED_TRACE(kSeed);
  std::mt19937 random(kSeed);
  std::vector<std::uint8_t> bytes(kPageSize);
  PageView page(bytes.data());
  page.set_kind(kLeafPage);
  int right_guesses = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint32_t count = 1 + random() % (kPageCapacity + 1);
    const int spread = 1 + static_cast<int>(random() % 6);
    auto some_key = [&]() -> std::int32_t {
      const int near = static_cast<int>(random() % spread);
      switch (random() % 3) {
        case 0: return INT_MIN + near;
        case 1: return INT_MAX - near;
        default: return near - spread / 2;
      }
    };
    auto some_record = [&]() -> std::uint32_t {
      const auto near = static_cast<std::uint32_t>(random() % spread);
      return random() % 2 ? near : 0xFFFFFFFFu - near;
    };
    std::vector<KeyPair> pairs;
    for (std::uint32_t i = 0; i < count; ++i) pairs.push_back({some_key(), some_record()});
    if (random() % 2) std::sort(pairs.begin(), pairs.end());
    page.set_count(static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) page.set_pair(i + 1, pairs[i]);
    for (int probe = 0; probe < 8; ++probe) {
      const KeyPair target = probe % 2 ? pairs[random() % count] : KeyPair{some_key(), some_record()};
      const std::uint32_t want = binary_search_step_by_step(page, target);
      ASSERT_EQ(search_page(page, target), want) << "trial " << trial;
      for (std::uint32_t guess : {want, want - 1, want + 1, 1u, count, count + 1,
                                  static_cast<std::uint32_t>(1 + random() % (count + 1))}) {
        if (guess == 0) continue;
        ASSERT_EQ(search_page_expecting(page, target, guess), want) << "trial " << trial << ", guess " << guess;
        right_guesses += guess == want;
      }
    }
  }
  EXPECT_GT(right_guesses, 10000);
}

TEST_F(IndexTreeTest, ThreeRecordsGiveTheWorkedFileByteForByte) {
  insert({5, 2});
  insert({7, 3});
  insert({5, 1});
  expect_sound();
  tree_.close();

  const std::vector<std::uint8_t> expected = worked_example_bytes();
  EXPECT_EQ(read_file(kFile), expected);
}

TEST_F(IndexTreeTest, LocateFindsPresentPairsAndThePlaceOfAbsentOnes) {
  for (KeyPair p : {KeyPair{-1, 4}, KeyPair{0, 9}, KeyPair{5, 1}, KeyPair{5, 2}, KeyPair{7, 3},
                    KeyPair{0x7FFFFFFF, 8}}) {
    insert(p);
  }
  struct Case {
    KeyPair sought;
    bool found;
    std::uint32_t entry;
  };
  const Case cases[] = {
      {{-1, 4}, true, 1},          {{-2, 100}, false, 1},       {{-1, 5}, false, 2},
      {{5, 2}, true, 4},           {{5, 0xFFFFFFFF}, false, 5}, {{6, 0}, false, 5},
      {{0x7FFFFFFF, 8}, true, 6},  {{0x7FFFFFFF, 9}, false, 7}, {kEndPair, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sought.key) + "/" + std::to_string(c.sought.record));
    EXPECT_EQ(tree_.locate_entry(c.sought), c.found);
    EXPECT_EQ(tree_.position().entry, c.entry);
    EXPECT_EQ(tree_.position().leaf, 4096u);
  }
  const std::vector<KeyPair> order = {{-1, 4}, {0, 9}, {5, 1}, {5, 2}, {7, 3}, {0x7FFFFFFF, 8}};
  EXPECT_EQ(walk_forward(tree_), order);
  EXPECT_EQ(walk_backward(tree_), std::vector<KeyPair>(order.rbegin(), order.rend()));
}

TEST_F(IndexTreeTest, SteppingOntoAndPastTheEndAndBeforeTheFirst) {
  insert_ascending(1, 3);
  struct Case {
    bool from_last;  // else from the first entry
    std::int32_t n;
    TreeStep expected;
  };
  const Case cases[] = {
      {false, 1, {2, false, false}},          {false, 2, {3, false, false}},
      {false, 3, {kEndFirst, true, true}},    {false, 50, {kEndFirst, true, true}},
      {false, 0, {1, false, false}},          {false, -1, {1, false, true}},
      {true, -1, {3, false, false}},          {true, -3, {1, false, false}},
      {true, -4, {1, false, true}},           {true, -1000, {1, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_last) + " " + std::to_string(c.n));
    if (c.from_last) tree_.last(); else tree_.first();
    const TreeStep step = tree_.step(c.n);
    EXPECT_EQ(step.record, c.expected.record);
    EXPECT_EQ(step.at_end, c.expected.at_end);
    EXPECT_EQ(step.boundary, c.expected.boundary);
    EXPECT_EQ(tree_.has_position(), !c.expected.at_end);
    if (c.expected.boundary && !c.expected.at_end) {
      EXPECT_EQ(tree_.position().entry, 1u);
    }
  }
}

TEST_F(IndexTreeTest, AFullLeafTakesOneMoreEntryThenSplitsInHalves) {
  insert_ascending(1, 338);  // with the end entry: M entries
  EXPECT_EQ(page(4096).count(), kPageCapacity);
  EXPECT_EQ(tree_.cache().logical_end(), 3u * 4096);

  ASSERT_FALSE(tree_.locate_entry({339, 339}));
  tree_.insert_entry({339, 339});
  EXPECT_FALSE(tree_.has_position());
  expect_sound();

  // The new page at the end holds the lower half and stands before the old
  // leaf in the root.
  EXPECT_EQ(tree_.cache().logical_end(), 4u * 4096);
  const PageView lower = page(3 * 4096);
  EXPECT_EQ(lower.kind(), kLeafPage);
  EXPECT_EQ(lower.count(), 170);
  EXPECT_EQ(lower.entry(1), leaf_entry({1, 1}));
  EXPECT_EQ(lower.entry(170), leaf_entry({170, 170}));
  const PageView upper = page(4096);
  EXPECT_EQ(upper.count(), 170);
  EXPECT_EQ(upper.entry(1), leaf_entry({171, 171}));
  EXPECT_EQ(upper.entry(170), kEndEntry);
  const PageView root = page(2 * 4096);
  EXPECT_EQ(root.count(), 2);
  EXPECT_EQ(root.entry(1), branch_entry(3 * 4096, {170, 170}));
  EXPECT_EQ(root.entry(2), branch_entry(4096, kEndPair));
  EXPECT_EQ(tree_.header().root, 2u * 4096);

  // Steps cross the leaf boundary both ways.
  tree_.first();
  EXPECT_EQ(tree_.step(169).record, 170u);
  EXPECT_EQ(tree_.step(1).record, 171u);
  EXPECT_EQ(tree_.step(-2).record, 169u);
  EXPECT_TRUE(tree_.step(171).at_end);  // 169 + 171: the end entry
  tree_.first();
  EXPECT_EQ(tree_.step(300).record, 301u);
  tree_.last();
  EXPECT_EQ(tree_.step(-339).record, 1u);
  tree_.last();
  const TreeStep before_first = tree_.step(-340);
  EXPECT_TRUE(before_first.boundary);
  EXPECT_EQ(before_first.record, 1u);
}

TEST_F(IndexTreeTest, ARootSplitMakesATwoEntryRootAndRewritesTheHeader) {
  // Ascending records fill the last leaf again and again: 170 records per
  // split, until the root itself holds M + 1 entries.
  const std::uint32_t old_root = tree_.header().root;
  std::uint32_t r = 0;
  while (tree_.header().root == old_root) {
    ++r;
    insert({static_cast<std::int32_t>(r), r});
  }
  expect_sound();
  const std::uint32_t new_root = tree_.header().root;
  EXPECT_EQ(new_root + 4096, tree_.cache().logical_end());
  const PageView root = page(new_root);
  ASSERT_EQ(root.kind(), kBranchPage);
  ASSERT_EQ(root.count(), 2);
  EXPECT_EQ(root.entry(2), branch_entry(old_root, kEndPair));
  const PageView lower = page(root.child_of(1));
  EXPECT_EQ(lower.count(), 170);
  EXPECT_EQ(root.pair_of(1), lower.pair_of(170));
  EXPECT_EQ(page(old_root).count(), 170);

  ASSERT_TRUE(tree_.locate_entry({1, 1}));
  EXPECT_EQ(tree_.path_length(), 3);
  close_tree();
  const std::vector<std::uint8_t> file = read_file(kFile);
  EXPECT_EQ(decode_u32(file.data() + kHeaderRootOffset), new_root);

  // The file on disk walks the same.
  IndexTree reopened;
  open_tree(reopened, kFile);
  EXPECT_EQ(check_index(reopened), kSound);
  const std::vector<KeyPair> walked = walk_forward(reopened);
  ASSERT_EQ(walked.size(), r);
  EXPECT_EQ(walked.back(), (KeyPair{static_cast<std::int32_t>(r), r}));
  reopened.close();
}

TEST_F(IndexTreeTest, RemovingALastEntryChangesTheSeparatorsAbove) {
  // Three levels; the last leaf under the root's first child holds the pair
  // that both its parent entry and the root entry carry.
  const std::uint32_t old_root = tree_.header().root;
  std::uint32_t r = 0;
  while (tree_.header().root == old_root) {
    ++r;
    insert({static_cast<std::int32_t>(r), r});
  }
  const PageView root = page(tree_.header().root);
  const KeyPair separator = root.pair_of(1);
  const std::uint32_t middle = root.child_of(1);
  const PageView middle_page = page(middle);
  ASSERT_EQ(middle_page.pair_of(middle_page.count()), separator);

  remove(separator);
  expect_sound();
  const KeyPair before{separator.key - 1, separator.record - 1};
  EXPECT_EQ(page(tree_.header().root).pair_of(1), before);
  EXPECT_EQ(page(middle).pair_of(page(middle).count()), before);

  // A last entry in the middle of a branch page changes only its parent entry.
  const PageView branch = page(middle);
  const std::uint32_t leaf = branch.child_of(1);
  const KeyPair leaf_last = branch.pair_of(1);
  remove(leaf_last);
  expect_sound();
  EXPECT_EQ(page(middle).entry(1), branch_entry(leaf, {leaf_last.key - 1, leaf_last.record - 1}));
  EXPECT_EQ(page(tree_.header().root).pair_of(1), before);
}

// The room that entries put in behind all others can take, as the repair
// checks it against the file size limit before its first change: never less
// than what they take, from trees whose last leaf is at every fill, one
// whose root is one entry short of its split, and one of three levels; and
// at most two pages a level more than the splits of a last page every half
// page.
TEST_F(IndexTreeTest, EntriesPutInBehindAllOthersTakeNoMoreRoomThanTheBoundSays) {
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t n = 320; n <= 520; n += 11) sizes.push_back(n);
  // The entries whose last splits the root: the depth a locate finds grows
  // at the entry after it (and is known once the first is in).
  insert({1, 1});
  std::uint32_t root_split = 1;
  for (const int depth = tree_.path_length(); tree_.path_length() == depth;) {
    ++root_split;
    insert({static_cast<std::int32_t>(root_split), root_split});
  }
  --root_split;
  sizes.insert(sizes.end(), {338, 508, 678, root_split - 1, root_split + 1000});
  for (const std::uint32_t n : sizes) {
    for (const std::uint32_t keys : {1u, 2u, 169u, 170u, 171u, 1000u}) {
      SCOPED_TRACE(std::to_string(n) + " entries, " + std::to_string(keys) + " put in behind them");
      close_tree();
      write_file(kFile, empty_index_bytes());
      open_tree(tree_, kFile);
      insert_ascending(1, n);
      const std::uint64_t bound = tree_.most_pages_added_at_end(keys);
      const std::uint64_t before = tree_.cache().logical_end();
      insert_ascending(n + 1, n + keys);
      const std::uint64_t added = (tree_.cache().logical_end() - before) / kPageSize;
      EXPECT_LE(added, bound);
      EXPECT_LE(bound, keys / 170 + 2 * static_cast<std::uint64_t>(tree_.path_length()) + 3);
    }
  }
  expect_sound();
}

TEST_F(IndexTreeTest, AFreedLeafIsTheNextPageUsedAndTheFileDoesNotGrow) {
  insert_ascending(1, 509);  // root: [1..170] [171..340] [341..509, end]
  const PageView root = page(tree_.header().root);
  ASSERT_EQ(root.count(), 3);
  const std::uint32_t first_leaf = root.child_of(1);
  for (std::uint32_t r = 170; r >= 2; --r) {
    remove({static_cast<std::int32_t>(r), r});
    ASSERT_EQ(page(tree_.header().root).pair_of(1), (KeyPair{static_cast<std::int32_t>(r) - 1, r - 1}));
  }
  expect_sound();
  remove({1, 1});
  expect_sound();
  EXPECT_EQ(tree_.header().free_head, first_leaf);
  EXPECT_EQ(page(tree_.header().root).count(), 2);
  const std::uint64_t length = tree_.cache().logical_end();

  insert_ascending(510, 679);  // the last leaf splits
  expect_sound();
  EXPECT_EQ(tree_.header().free_head, kNoPage);
  EXPECT_EQ(tree_.cache().logical_end(), length);
  EXPECT_EQ(page(tree_.header().root).count(), 3);
  EXPECT_EQ(page(tree_.header().root).child_of(2), first_leaf);
  EXPECT_EQ(page(first_leaf).entry(1), leaf_entry({341, 341}));
}

TEST_F(IndexTreeTest, FreedPagesAreReusedMostRecentlyFreedFirst) {
  insert_ascending(1, 679);  // root: four leaves
  const PageView root = page(tree_.header().root);
  ASSERT_EQ(root.count(), 4);
  const std::uint32_t a = root.child_of(1);
  const std::uint32_t b = root.child_of(2);
  for (std::uint32_t r = 1; r <= 340; ++r) remove({static_cast<std::int32_t>(r), r});
  expect_sound();
  EXPECT_EQ(tree_.header().free_head, b);
  insert_ascending(680, 1019);  // two more splits of the last leaf
  expect_sound();
  const PageView after = page(tree_.header().root);
  ASSERT_EQ(after.count(), 4);
  EXPECT_EQ(after.child_of(2), b);
  EXPECT_EQ(after.child_of(3), a);
}

TEST_F(IndexTreeTest, EmptyingALeafUnderATwoEntryRootIsError27) {
  insert_ascending(1, 339);  // root: [1..170] [171..339, end]
  for (std::uint32_t r = 170; r >= 2; --r) remove({static_cast<std::int32_t>(r), r});
  expect_sound();
  ASSERT_TRUE(tree_.locate_entry({1, 1}));
  EXPECT_EQ(error_number_of([&] { tree_.remove_entry(); }), err::kRootWouldShrink);
  // The failed removal leaves no position behind for the exit sequence's
  // flush to remove again (which would free the leaf a second time).
  EXPECT_FALSE(tree_.has_position());
  const std::uint32_t head = tree_.header().free_head;
  ASSERT_NE(head, kNoPage);
  EXPECT_NE(decode_u32(page(head).bytes() + kFreeNextOffset), head);
}

TEST_F(IndexTreeTest, AShortWriteBackIs294) {
  insert_ascending(1, 3);
  files_.short_write(1, 100);
  EXPECT_EQ(error_number_of([&] { tree_.cache().flush(); }), err::kShortWrite);
}

struct Damage {
  const char* title;
  std::uint32_t at;
  std::vector<std::uint8_t> bytes;
};
void PrintTo(const Damage& d, std::ostream* out) { *out << d.title; }

class DamagedIndex : public ProcessTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedIndex, EndsWith286) {
  write_file(kFile, empty_index_bytes());
  {
    IndexTree tree;
    open_tree(tree, kFile);
    tree.locate_entry({0, 1});
    tree.insert_entry({0, 1});
    tree.close();
  }
  patch_file(kFile, GetParam().at, GetParam().bytes);
  IndexTree tree;
  open_tree(tree, kFile);
  EXPECT_EQ(error_number_of([&] { tree.locate_entry({0, 1}); }), err::kBadIndexStructure);
  EXPECT_EQ(error_number_of([&] { tree.first(); }), err::kBadIndexStructure);
  EXPECT_NE(check_index(tree), kSound);
  // While a report is under way the same damage ends each operation with
  // the result its contract names for a failure, and the tree stands nowhere.
  process_state().report_under_way = true;
  EXPECT_FALSE(tree.locate_entry({0, 1}));
  EXPECT_FALSE(tree.has_position());
  EXPECT_EQ(tree.first(), kEndFirst);
  EXPECT_FALSE(tree.has_position());
  EXPECT_EQ(tree.last(), kEndFirst);
  EXPECT_FALSE(tree.has_position());
  tree.insert_entry({0, 2});
  EXPECT_FALSE(tree.has_position());
  process_state().report_under_way = false;
  tree.close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIndex,
    ::testing::Values(Damage{"RootKindThree", 8192, {3, 0}},
                      Damage{"LeafKindZero", 4096, {0, 0}},
                      Damage{"LeafCountAboveMPlusOne", 4098, {0x55, 0x01}},
                      Damage{"RootCountZero", 8194, {0, 0}},
                      Damage{"ChildOffGrid", 8204, {0x01, 0x10, 0, 0}},
                      Damage{"ChildBeyondEnd", 8204, {0, 0, 1, 0}},
                      Damage{"ChildIsHeaderPage", 8204, {0, 0, 0, 0}},
                      Damage{"RootIsItsOwnChild", 8204, {0, 0x20, 0, 0}},
                      Damage{"HeaderRootOffGrid", 8, {0x01, 0x20, 0, 0}}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace tamsk::testing
