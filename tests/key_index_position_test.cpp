// Finding the index position again after go_to_record: going back to the
// entry just stood on (or the one before it) takes no descent, going back to
// the row stepped from past a renumbered one reads no record, and every
// step from there reaches what a descent would, while renumbering moves
// entries and splits and frees pages. Checked against a model of the pairs.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/index_build.h"
#include "index/index_check.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/call_recorder.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

using Pair = std::pair<std::int32_t, std::uint32_t>;

class KeyIndexPosition : public ProcessTest {
 protected:
  void open_indexed(const std::vector<std::int32_t>& numbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      keys_.push_back(numbers[i]);
      model_.insert({numbers[i], static_cast<std::uint32_t>(i + 1)});
    }
    write_groups(std::vector<long long>(numbers.begin(), numbers.end()));
    open_indexed_groups("temp0001.fdx");
  }
  static TableDef& t() { return group_table(); }
  static IndexTree& tree() { return group_index().index->tree(); }
  std::uint32_t count() const { return static_cast<std::uint32_t>(keys_.size()); }

  // The record after (or before) `record` in the model; count + 1 for the end.
  std::uint32_t model_step(std::uint32_t record, int direction) const {
    auto at = model_.find({keys_[record - 1], record});
    if (direction > 0) {
      ++at;
      return at == model_.end() ? count() + 1 : at->second;
    }
    return at == model_.begin() ? model_.begin()->second : std::prev(at)->second;
  }
  void renumber_current(std::int32_t number) {
    const std::uint32_t record = record_number(t());
    prepare_change(t());
    group_number().number = number;
    write_field(group_number());
    model_.erase({keys_[record - 1], record});
    keys_[record - 1] = number;
    model_.insert({number, record});
  }

  std::vector<std::int32_t> keys_;
  std::set<Pair> model_;
};

TEST_F(KeyIndexPosition, TheScansWayBackToTheRememberedRowTakesNoDescent) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t i = 0; i < 2000; ++i) numbers.push_back((i * 7919) % 2000);
  open_indexed(numbers);
  std::vector<std::uint32_t> walked;
  go_top(t());
  const std::uint64_t descents = tree().descents();
  while (!at_end(t())) {
    const std::uint32_t remembered = record_number(t());
    walked.push_back(remembered);
    skip_records(t(), 1);
    go_to_record(t(), remembered);
    skip_records(t(), 1);
  }
  std::vector<std::uint32_t> expected;
  for (const Pair& pair : model_) expected.push_back(pair.second);
  EXPECT_EQ(walked, expected);
  // The remembered row's entry is the one before where the index stood,
  // except when it ended a leaf: 2001 entries fill 6 leaves of 339.
  EXPECT_LE(tree().descents() - descents, 6u);
  close_table(t());
}

// The repair's walk: the first row of each pair read, the second renumbered,
// then back to the first and one step on. The entries put in and taken out
// in between leave the first row's key known, so finding its entry again
// reads no record of the table.
TEST_F(KeyIndexPosition, BackToTheRowBeforeARenumberedOneReadsNoRecord) {
  CallRecorder recorder(files_);
  platform().files = &recorder;
  std::vector<std::int32_t> numbers;
  for (std::int32_t i = 0; i < 1600; ++i) numbers.push_back(i / 2);
  open_indexed(numbers);
  go_top(t());
  std::int32_t fresh = 5000;
  std::vector<std::uint32_t> wrong_steps;
  std::vector<std::uint32_t> returns_that_read;
  for (std::uint32_t kept = 1; kept < count() && record_number(t()) == kept; kept += 2) {
    read_fields({&group_number()});
    skip_records(t(), 1);
    renumber_current(fresh++);
    const std::size_t before = recorder.calls().size();
    go_to_record(t(), kept);
    skip_records(t(), 1);
    if (record_number(t()) != model_step(kept, 1)) wrong_steps.push_back(kept);
    for (std::size_t i = before; i < recorder.calls().size(); ++i) {
      const RecordedCall& call = recorder.calls()[i];
      if (call.kind == FileCall::kRead && call.path == "group.dbf") {
        returns_that_read.push_back(kept);
        break;
      }
    }
  }
  EXPECT_EQ(record_number(t()), 2u) << "the first renumbered row follows the last pair";
  EXPECT_EQ(wrong_steps, std::vector<std::uint32_t>{});
  EXPECT_EQ(returns_that_read, std::vector<std::uint32_t>{});
  EXPECT_EQ(check_index(tree()), std::vector<std::string>{});
  close_table(t());
  platform().files = &files_;
}

TEST_F(KeyIndexPosition, StepsAfterGoingToARecordMatchTheModelUnderRenumbering) {
  for (std::uint32_t seed : {5u, 77u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    keys_.clear();
    model_.clear();
    std::mt19937 rng(seed);
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < 2500; ++i) numbers.push_back(static_cast<std::int32_t>(rng() % 300));
    open_indexed(numbers);
    go_top(t());
    std::int32_t fresh = 1000;
    for (int round = 0; round < 3000; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::uint32_t here = record_number(t());
      const int op = static_cast<int>(rng() % 6);
      std::uint32_t from = 0;
      int direction = 1;
      if (op == 0 || at_end(t())) {
        // Somewhere else altogether.
        from = 1 + rng() % count();
        go_to_record(t(), from);
      } else if (op == 1 || op == 2) {
        // The scan: one step on, back to where it stood, then on or back.
        from = here;
        skip_records(t(), 1);
        go_to_record(t(), from);
        direction = op == 1 ? 1 : -1;
      } else if (op == 3) {
        // Back to the row just stood on.
        from = here;
        go_to_record(t(), from);
      } else {
        // The repair: a new key, written at the go_to_record that follows.
        from = here;
        renumber_current(op == 4 ? fresh++ : static_cast<std::int32_t>(rng() % 300));
        go_to_record(t(), op == 4 ? from : 1 + rng() % count());
        from = record_number(t());
      }
      skip_records(t(), direction);
      const std::uint32_t reached = at_end(t()) ? count() + 1 : record_number(t());
      ASSERT_EQ(reached, model_step(from, direction)) << "from " << from << " op " << op;
    }
    EXPECT_EQ(check_index(tree()), std::vector<std::string>{});
    close_table(t());
  }
}

}  // namespace
}  // namespace tamsk::testing
