// The index tree against a model: random inserts and removes applied both to
// the tree and to a std::set of pairs, with local walks after every few
// operations and full walks plus the structural check now and then, over
// enough entries for three levels, in a pool so small that cache blocks are
// reclaimed and written back all the time.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index_check.h"
#include "index/index_tree.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::vector<std::string> kSound;

const std::string kFile = "model.fdx";

class IndexModelTest : public ProcessTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  IndexModelTest() : ProcessTest(256 << 10) {}

  KeyPair random_pair() {
    const std::uint32_t kind = rng_() % 100;
    std::int32_t key = 0;
    if (kind < 40) {
      key = next_high_++;  // ascending: fills the last leaf, as renumbering does
    } else if (kind < 42) {
      key = INT_MIN;
    } else if (kind < 44) {
      key = INT_MAX;
    } else {
      key = static_cast<std::int32_t>(rng_() % 6001) - 3000;
    }
    const std::uint32_t record = rng_() % 50 == 0 ? 0xFFFFFFFEu : 1 + rng_() % 1000000;
    return KeyPair{key, record};
  }

  void insert_one() {
    const KeyPair pair = random_pair();
    const bool present = model_.contains(pair);
    ASSERT_EQ(tree_.locate_entry(pair), present);
    if (present) return;
    deepest_ = std::max(deepest_, tree_.path_length());
    tree_.insert_entry(pair);
    model_.insert(pair);
    members_.push_back(pair);
  }

  void remove_pair(KeyPair pair) {
    ASSERT_TRUE(tree_.locate_entry(pair));
    tree_.remove_entry();
    model_.erase(pair);
    ASSERT_FALSE(tree_.locate_entry(pair));
    if (tree_.header().free_head != kNoPage) saw_free_page_ = true;
  }

  // A random member; members_ may still hold pairs removed by a run.
  bool pick_member(KeyPair* pair) {
    while (!members_.empty()) {
      const std::size_t i = rng_() % members_.size();
      *pair = members_[i];
      if (model_.contains(*pair)) return true;
      members_[i] = members_.back();
      members_.pop_back();
    }
    return false;
  }

  void remove_one() {
    KeyPair pair;
    if (pick_member(&pair)) {
      ASSERT_NO_FATAL_FAILURE(remove_pair(pair));
    }
  }

  // Up to 400 neighbouring pairs: empties whole leaves.
  void remove_run() {
    KeyPair pair;
    if (model_.size() < 20000 || !pick_member(&pair)) return;
    std::vector<KeyPair> run;
    for (auto it = model_.find(pair); it != model_.end() && run.size() < 400; ++it) run.push_back(*it);
    for (const KeyPair& p : run) ASSERT_NO_FATAL_FAILURE(remove_pair(p));
  }

  // From a random member, single steps and one long step both ways.
  void local_walks() {
    KeyPair from;
    if (!pick_member(&from)) return;
    const auto start = model_.find(from);

    ASSERT_TRUE(tree_.locate_entry(from));
    auto it = start;
    for (int i = 0; i < 12; ++i) {
      const TreeStep step = tree_.step(1);
      if (++it == model_.end()) {
        ASSERT_TRUE(step.at_end);
        break;
      }
      ASSERT_FALSE(step.at_end);
      ASSERT_EQ(tree_.current_entry(), leaf_entry(*it));
    }
    ASSERT_TRUE(tree_.locate_entry(from));
    it = start;
    for (int i = 0; i < 12; ++i) {
      const TreeStep step = tree_.step(-1);
      if (it == model_.begin()) {
        ASSERT_TRUE(step.boundary);
        ASSERT_EQ(step.record, it->record);
        break;
      }
      --it;
      ASSERT_FALSE(step.boundary);
      ASSERT_EQ(tree_.current_entry(), leaf_entry(*it));
    }

    // One long step each way, compared with the model moved as far.
    const auto n = static_cast<std::int32_t>(1 + rng_() % 700);
    ASSERT_TRUE(tree_.locate_entry(from));
    const TreeStep forward = tree_.step(n);
    it = start;
    std::int32_t moved = 0;
    while (moved < n && it != model_.end()) {
      ++it;
      ++moved;
    }
    if (it == model_.end()) {
      ASSERT_TRUE(forward.at_end);
    } else {
      ASSERT_EQ(forward.record, it->record);
    }
    ASSERT_TRUE(tree_.locate_entry(from));
    const TreeStep backward = tree_.step(-n);
    it = start;
    for (moved = 0; moved < n && it != model_.begin(); ++moved) --it;
    ASSERT_EQ(backward.boundary, moved < n);
    ASSERT_EQ(backward.record, it->record);
  }

  void full_check(IndexTree& tree) {
    ASSERT_EQ(check_index(tree), kSound);
    const std::vector<KeyPair> expected(model_.begin(), model_.end());
    ASSERT_EQ(walk_forward(tree), expected);
    ASSERT_EQ(walk_backward(tree), std::vector<KeyPair>(expected.rbegin(), expected.rend()));
  }

  // `operations` operations, or until the tree has three levels when
  // `until_three_levels`; with `remove_runs`, a few removals take a run of
  // neighbours.
  void run(int operations, int insert_percent, bool until_three_levels, bool remove_runs) {
    for (int op = 1; op <= operations && !(until_three_levels && deepest_ == 3); ++op) {
      const int dice = static_cast<int>(rng_() % 1000);
      if (dice < insert_percent * 10) {
        ASSERT_NO_FATAL_FAILURE(insert_one());
      } else if (remove_runs && dice >= 997) {
        ASSERT_NO_FATAL_FAILURE(remove_run());
      } else {
        ASSERT_NO_FATAL_FAILURE(remove_one());
      }
      if (op % 8 == 0) {
        ASSERT_NO_FATAL_FAILURE(local_walks());
      }
      if (op % 10000 == 0) {
        ASSERT_NO_FATAL_FAILURE(full_check(tree_));
      }
    }
  }

  std::mt19937 rng_{GetParam()};
  std::int32_t next_high_ = 1000000;
  IndexTree tree_;
  std::set<KeyPair> model_;
  std::vector<KeyPair> members_;
  int deepest_ = 0;
  bool saw_free_page_ = false;
};

TEST_P(IndexModelTest, WalksAndStructureMatchASetOfPairs) {
  write_file(kFile, empty_index_bytes());
  open_tree(tree_, kFile);

  // Grow to three levels, then shrink again, freeing and reusing pages.
  ASSERT_NO_FATAL_FAILURE(run(300000, 70, true, false));
  ASSERT_EQ(deepest_, 3) << model_.size() << " entries";
  ASSERT_NO_FATAL_FAILURE(run(20000, 60, false, false));
  ASSERT_NO_FATAL_FAILURE(run(40000, 40, false, true));
  ASSERT_NO_FATAL_FAILURE(full_check(tree_));
  EXPECT_GT(tree_.cache().write_backs(), 0u) << "no block was reclaimed during the run";
  EXPECT_TRUE(saw_free_page_) << "no page was freed";

  tree_.close();
  IndexTree reopened;
  open_tree(reopened, kFile);
  ASSERT_NO_FATAL_FAILURE(full_check(reopened));
  reopened.close();
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexModelTest, ::testing::Values(1u, 20240607u, 777u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tamsk::testing
