// The calls a table makes into its attached indexes, and their moments
// relative to the writes of changed records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"
#include "tests/support/recording_index.h"

namespace tamsk::testing {
namespace {

using Log = std::vector<std::string>;

// Two indexes write their calls into one shared log, so the order of calls between them can be
// checked as well as the calls of each.
class TableIndexCalls : public ProcessTest {
 protected:
  void SetUp() override {
    std::vector<DbfRow> rows;
    // Five records, g1 to g5, with numbers 10 to 50. The key order of an index comes from its own
    // list, not from these values.
    for (int i = 1; i <= 5; ++i) rows.push_back(group_row("g" + std::to_string(i), 10 * i));
    write_dbf("group.dbf", group_layout(), rows);
    open_table(group_table());
  }
  // Swapping with an empty log clears it, so each comparison covers just the calls since the last
  // take().
  Log take() {
    Log taken;
    taken.swap(log_);
    return taken;
  }

  // Declared before the indexes that write to it, since members are built in this order and
  // destroyed in reverse.
  Log log_;
  // Key order: records 4, 2, 5, 1, 3.
  RecordingIndex a_{"A", {4, 2, 5, 1, 3}, log_, &files_};
  RecordingIndex b_{"B", {1, 2, 3, 4, 5}, log_, &files_};
};

TEST_F(TableIndexCalls, PositioningAsksTheOrderingIndex) {
  // The returned place counts from 1 and is the number set_order takes, so set_order(1) below
  // selects A.
  EXPECT_EQ(attach_index(group_table(), &a_), 1);
  EXPECT_EQ(attach_index(group_table(), &b_), 2);
  EXPECT_EQ(attached_index_count(group_table()), 2);
  set_order(group_table(), 1);
  // Discards what attaching and ordering logged; the list below then starts at go_top.
  take();

  go_top(group_table());
  EXPECT_EQ(record_number(group_table()), 4u);
  // From record 4, two steps in the key order 4, 2, 5, 1, 3 lead to record 5.
  skip_records(group_table(), 2);
  EXPECT_EQ(record_number(group_table()), 5u);
  // Skipping by 0 reaches no index: the expected log goes from "A skip 2" straight to "A skip 5".
  // That skip runs past the two keys left and ends at the end.
  skip_records(group_table(), 0);
  skip_records(group_table(), 5);
  EXPECT_TRUE(at_end(group_table()));
  skip_records(group_table(), 1);  // at the end going forward: no call
  // Going back from the end starts at the last key, which already counts as one step. So -1
  // becomes "last" alone, and -3 below becomes "last" and then "skip -2", from record 3 over 1 to
  // 5.
  skip_records(group_table(), -1);
  EXPECT_EQ(record_number(group_table()), 3u);
  skip_records(group_table(), 9);
  skip_records(group_table(), -3);
  EXPECT_EQ(record_number(group_table()), 5u);
  EXPECT_EQ(take(), (Log{"A first", "A skip 2", "A skip 5", "A last", "A skip 9", "A last",
                         "A skip -2"}));

  // Positioning by record number bypasses the key order, so every attached index is told to forget
  // its place, the first attached first.
  go_to_record(group_table(), 2);
  EXPECT_EQ(take(), (Log{"A forget", "B forget"}));
}

TEST_F(TableIndexCalls, AChangeIsWrittenThenPassedOnLastAttachedFirst) {
  attach_index(group_table(), &a_);
  attach_index(group_table(), &b_);
  set_order(group_table(), 1);
  go_to_record(group_table(), 3);
  take();

  // Baseline for the write counts; the tag in the update entries below is compared with it.
  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  read_fields({&group_number()});
  prepare_change(group_table());
  group_number().number = 99;
  write_field(group_number());
  // The keys saved first belong to the record as it is in the file. Saving again now would replace
  // them by keys of the unwritten 99, and the index could no longer find the old entry.
  prepare_change(group_table());  // a change is pending: keys stay as saved
  group_number().number = 98;
  write_field(group_number());
  EXPECT_EQ(take(), (Log{"B save", "A save"}));
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes) << "nothing written before the flush";

  // Moving away flushes: both changes go out in one record write, then the indexes are updated,
  // and only then is the new position taken. The tag "after writes + 1" proves that the record was
  // on file before any index was called.
  go_to_record(group_table(), 1);
  const std::string after = " after " + std::to_string(writes + 1) + " writes";
  // "keep" goes to A, the ordering index set above, and "drop" to the other.
  EXPECT_EQ(take(), (Log{"B update drop" + after, "A update keep" + after, "A forget", "B forget"}));
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 1) << "one record write";

  // Without a pending change neither the flush nor prepare_change's guard
  // calls anything more.
  go_to_record(group_table(), 1);
  EXPECT_EQ(take(), (Log{"A forget", "B forget"}));
}

// No set_order here: B, attached last, gets the "keep" that A gets in the test before, so
// attaching makes the new index the ordering one.
TEST_F(TableIndexCalls, CloseFlushesReordersAndClosesEveryIndex) {
  attach_index(group_table(), &a_);
  attach_index(group_table(), &b_);
  go_to_record(group_table(), 2);
  prepare_change(group_table());
  group_number().number = 7;
  write_field(group_number());
  take();
  const std::uint64_t writes = files_.calls(FileCall::kWrite);
  close_table(group_table());
  const std::string after = " after " + std::to_string(writes + 1) + " writes";
  // The pending change is passed on before anything is closed. Updates run from the last attached
  // to the first, closing from the first to the last.
  EXPECT_EQ(take(), (Log{"B update keep" + after, "A update drop" + after, "B forget", "A close",
                         "B close"}));
  EXPECT_TRUE(a_.closed);
  EXPECT_TRUE(b_.closed);
  EXPECT_EQ(files_.calls(FileCall::kWrite), writes + 2) << "the record, then the header";
  // Opened again without indexes, the table must give the 7 from the file itself.
  open_table(group_table());
  go_to_record(group_table(), 2);
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, 7);
}

TEST_F(TableIndexCalls, OrderAndAttachLimits) {
  // With one index attached the valid orders are 0, for record order, and 1; the numbers on either
  // side are refused.
  attach_index(group_table(), &a_);
  EXPECT_EQ(error_number_of([&] { set_order(group_table(), 2); }), err::kBadOrder);
  EXPECT_EQ(error_number_of([&] { set_order(group_table(), -1); }), err::kBadOrder);
  std::vector<RecordingIndex> more;
  // The table is handed pointers to these elements, so the vector must not move them while it
  // grows.
  more.reserve(6);
  for (int i = 0; i < 6; ++i) more.emplace_back("X", std::vector<std::uint32_t>{1}, log_);
  for (RecordingIndex& index : more) attach_index(group_table(), &index);
  // A and the six others make seven, the limit; B would be the eighth.
  EXPECT_EQ(attached_index_count(group_table()), kMaxAttachedIndexes);
  EXPECT_EQ(error_number_of([&] { attach_index(group_table(), &b_); }), err::kTooManyIndexes);

  // Back in record order, positioning no longer asks an index.
  set_order(group_table(), 0);
  take();
  go_top(group_table());
  skip_records(group_table(), 2);
  EXPECT_EQ(record_number(group_table()), 3u);
  EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace tamsk::testing
