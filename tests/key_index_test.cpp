// The key index on an open table: opening and its failures, walking in key
// order through go_top and skip_records, and keeping the order right while
// the repair renumbers rows in the middle of a walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/index_check.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/index_files.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

const std::string kIndex = "temp0001.fdx";
const std::vector<std::string> kSound;
constexpr std::size_t kNumberOffset = 1 + 20;

class KeyIndexTest : public ProcessTest {
 protected:
  // Opens the table, builds and attaches its index, as the main sequence does.
  void open_indexed(const std::vector<long long>& numbers, const std::vector<bool>& deleted = {}) {
    write_groups(numbers, deleted);
    open_indexed_groups(kIndex);
    go_top(group_table());
  }
  static TableDef& t() { return group_table(); }

  // Record numbers from go_top to the end.
  static std::vector<std::uint32_t> walk() {
    std::vector<std::uint32_t> records;
    for (go_top(t()); !at_end(t()); skip_records(t(), 1)) records.push_back(record_number(t()));
    return records;
  }
  // Record numbers from the end back to the first.
  static std::vector<std::uint32_t> walk_back() {
    std::vector<std::uint32_t> records;
    go_to_record(t(), record_count(t()) + 1);
    for (skip_records(t(), -1); records.size() < record_count(t()); skip_records(t(), -1)) {
      records.push_back(record_number(t()));
    }
    return records;
  }
  static void renumber(std::int32_t number) {
    prepare_change(t());
    group_number().number = number;
    write_field(group_number());
  }
  static IndexTree& tree() { return group_index().index->tree(); }
};

TEST_F(KeyIndexTest, WalksInKeyOrderThenRecordOrder) {
  struct Case {
    std::vector<long long> numbers;
    std::vector<bool> deleted;
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {
      {{5, 5, 7}, {}, {1, 2, 3}},
      {{7, 5, 5}, {}, {2, 3, 1}},
      {{0, -1}, {}, {2, 1}},
      {{99999999, -9999999, 0, 0}, {false, true, true, false}, {2, 3, 4, 1}},
      {{3}, {true}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers.size());
    open_indexed(c.numbers, c.deleted);
    EXPECT_EQ(walk(), c.order);
    EXPECT_EQ(walk_back(), std::vector<std::uint32_t>(c.order.rbegin(), c.order.rend()));
    close_table(t());
  }
}

TEST_F(KeyIndexTest, AnEmptyTableIsAtItsEnd) {
  open_indexed({});
  EXPECT_TRUE(at_end(t()));
  EXPECT_TRUE(walk().empty());
  close_table(t());
}

TEST_F(KeyIndexTest, OpeningHoldsTheFileAndFindsTheExtension) {
  write_groups({5, 5, 7});
  open_table(t());
  set_index_file(group_index(), "temp0001");
  build_index(t(), group_index(), 0);
  open_index(t(), group_index());
  ASSERT_NE(group_index().index, nullptr);
  EXPECT_EQ(attached_index_count(t()), 1);
  FileHandle again = kNoFile;
  EXPECT_EQ(platform().files->open_exclusive(kIndex, &again), dos::kSharingViolation);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 2, 3}));
  close_table(t());
  EXPECT_EQ(group_index().index, nullptr);
  ASSERT_EQ(platform().files->erase(kIndex), 0);
  EXPECT_FALSE(file_exists(kIndex));
}

TEST_F(KeyIndexTest, OpenFailures) {
  write_groups({5});
  std::vector<std::uint8_t> short_file = worked_example_bytes();
  short_file.resize(39);
  write_file("short.fdx", short_file);
  std::vector<std::uint8_t> wrong = worked_example_bytes();
  wrong[kHeaderSignatureOffset + 11] = '2';
  write_file("wrong.fdx", wrong);
  write_file("held.fdx", worked_example_bytes());
  FileHandle held = kNoFile;
  ASSERT_EQ(platform().files->open_exclusive("held.fdx", &held), 0);

  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"missing.fdx", dos::kFileNotFound}, Case{"missing", dos::kFileNotFound},
                        Case{"short.fdx", err::kBadIndexFile}, Case{"wrong.fdx", err::kBadIndexFile},
                        Case{"held.fdx", err::kIndexOpenFailed}}) {
    SCOPED_TRACE(c.name);
    open_table(t());
    set_index_file(group_index(), c.name);
    EXPECT_EQ(error_number_of([] { open_index(t(), group_index()); }), c.error);
    EXPECT_EQ(attached_index_count(t()), 0);
    close_table(t());
  }
  platform().files->close(held);
  // The refused files were closed again.
  for (const char* name : {"short.fdx", "wrong.fdx"}) {
    FileHandle file = kNoFile;
    EXPECT_EQ(platform().files->open_exclusive(name, &file), 0) << name;
    platform().files->close(file);
  }
}

TEST_F(KeyIndexTest, AnEighthIndexIs280) {
  write_groups({5, 5, 7});
  for (int i = 1; i <= 8; ++i) write_file("i" + std::to_string(i) + ".fdx", worked_example_bytes());
  open_table(t());
  std::vector<IndexDef> defs(8, group_index());
  for (int i = 0; i < 7; ++i) {
    set_index_file(defs[i], "i" + std::to_string(i + 1) + ".fdx");
    open_index(t(), defs[i]);
  }
  EXPECT_EQ(attached_index_count(t()), 7);
  set_index_file(defs[7], "i8.fdx");
  EXPECT_EQ(error_number_of([&] { open_index(t(), defs[7]); }), err::kTooManyIndexes);
  close_table(t());
  for (const IndexDef& def : defs) EXPECT_EQ(def.index, nullptr);
}

TEST_F(KeyIndexTest, RenumberingInsideARunThenBackToTheKeptRecord) {
  open_indexed({5, 5, 5, 9});
  skip_records(t(), 1);
  ASSERT_EQ(record_number(t()), 2u);
  renumber(100);
  go_to_record(t(), 1);
  skip_records(t(), 1);
  EXPECT_EQ(record_number(t()), 3u);
  renumber(101);
  go_to_record(t(), 1);
  std::vector<std::uint32_t> rest;
  for (skip_records(t(), 1); !at_end(t()); skip_records(t(), 1)) rest.push_back(record_number(t()));
  EXPECT_EQ(rest, (std::vector<std::uint32_t>{4, 2, 3}));
  EXPECT_EQ(check_index(tree()), kSound);
  close_table(t());
}

TEST_F(KeyIndexTest, SkippingRightAfterTheChangeReachesTheEnd) {
  open_indexed({5, 5, 5, 9});
  skip_records(t(), 1);
  renumber(100);
  skip_records(t(), 1);
  EXPECT_TRUE(at_end(t()));
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 3, 4, 2}));
  close_table(t());
}

TEST_F(KeyIndexTest, WritingNoNewKeyLeavesTheIndexFileAsBuilt) {
  write_groups({5, 5, 7});
  open_table(t());
  set_index_file(group_index(), kIndex);
  build_index(t(), group_index(), 0);
  const std::vector<std::uint8_t> built = read_file(kIndex);
  open_index(t(), group_index());
  go_top(t());
  skip_records(t(), 1);
  prepare_change(t());
  group_name().text = "renamed";
  write_field(group_name());
  go_to_record(t(), 3);
  read_fields({&group_number()});
  prepare_change(t());
  write_field(group_number());  // the same number again
  skip_records(t(), -1);
  EXPECT_EQ(record_number(t()), 2u);
  close_table(t());
  EXPECT_EQ(read_file(kIndex), built);
  const std::vector<std::uint8_t> table = read_file("group.dbf");
  EXPECT_EQ(std::string(table.begin() + kGroupHeaderLength + kGroupRecordLength + 1,
                        table.begin() + kGroupHeaderLength + kGroupRecordLength + 8),
            "renamed");
}

TEST_F(KeyIndexTest, AKeyChangedTwiceMovesItsEntryOnce) {
  open_indexed({5, 5, 7});
  skip_records(t(), 1);
  renumber(50);
  renumber(60);
  go_to_record(t(), 1);
  EXPECT_EQ(walk_forward(tree()), (std::vector<KeyPair>{{5, 1}, {7, 3}, {60, 2}}));
  EXPECT_EQ(check_index(tree()), kSound);
  close_table(t());
}

// (number, record number) of every row, read from the table file itself.
std::vector<std::uint32_t> order_on_disk() {
  const std::vector<std::uint8_t> file = read_file("group.dbf");
  std::vector<std::pair<std::int32_t, std::uint32_t>> pairs;
  for (std::size_t at = kGroupHeaderLength, r = 1; at + kGroupRecordLength <= file.size();
       at += kGroupRecordLength, ++r) {
    const std::string text(file.begin() + static_cast<long>(at + kNumberOffset),
                           file.begin() + static_cast<long>(at + kNumberOffset + 8));
    pairs.emplace_back(std::stoi(text), static_cast<std::uint32_t>(r));
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> records;
  for (const auto& p : pairs) records.push_back(p.second);
  return records;
}

TEST_F(KeyIndexTest, RandomRenumberingKeepsTheWalkInFileOrder) {
  for (std::uint32_t seed : {3u, 91u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<long long> numbers;
    for (int i = 0; i < 3000; ++i) numbers.push_back(static_cast<long long>(rng() % 400));
    open_indexed(numbers);
    for (int round = 0; round < 150; ++round) {
      go_to_record(t(), 1 + rng() % 3000);
      if (rng() % 2 == 0) skip_records(t(), static_cast<std::int32_t>(rng() % 20));
      if (at_end(t())) continue;
      const int kind = static_cast<int>(rng() % 4);
      const std::int32_t number = kind == 0   ? static_cast<std::int32_t>(1000 + round)
                                  : kind == 1 ? -static_cast<std::int32_t>(rng() % 9999999)
                                              : static_cast<std::int32_t>(rng() % 400);
      renumber(number);
      if (rng() % 3 == 0) renumber(static_cast<std::int32_t>(rng() % 400));
      // The flush: a positioning call, in order or by record number.
      if (rng() % 2 == 0) {
        skip_records(t(), 1);
      } else {
        go_to_record(t(), 1 + rng() % 3000);
      }
      ASSERT_EQ(walk(), order_on_disk()) << "round " << round;
      ASSERT_EQ(check_index(tree()), kSound) << "round " << round;
    }
    close_table(t());
  }
}

}  // namespace
}  // namespace tamsk::testing

namespace tamsk::testing {
namespace {

// The key field read while the index stands on the record's entry comes from
// the entry; a pending change and a moved entry must still read as the record
// holds them.
TEST_F(KeyIndexTest, KeyFieldReadsAsTheRecordHoldsItThroughChangesAndMoves) {
  open_indexed({5, 3, 5});
  ASSERT_EQ(record_number(t()), 2u);
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, 3);
  skip_records(t(), 1);  // record 1, key 5
  renumber(40);
  group_number().number = 0;
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, 40);  // pending: from the record
  go_to_record(t(), 1);                  // the flush moves the entry
  read_fields({&group_number(), &group_name()});
  EXPECT_EQ(group_number().number, 40);
  EXPECT_EQ(group_name().text.substr(0, 2), "g1");
  go_to_record(t(), 3);
  skip_records(t(), 1);  // from record 3 (5) to record 1 (40)
  EXPECT_EQ(record_number(t()), 1u);
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, 40);
  skip_records(t(), -2);  // back over record 3 to record 2
  EXPECT_EQ(record_number(t()), 2u);
  read_fields({&group_number()});
  EXPECT_EQ(group_number().number, 3);
}

// Skipping past rows whose key differs from the row before them stops where
// a walk by single skips first meets a key equal to the row before it, over
// several leaves, with runs at the first rows, at leaf edges and at the end.
TEST_F(KeyIndexTest, SkippingPastDistinctKeysStopsAtEachRepeat) {
  // Keys -700 to 799 once each, in scattered rows; then repeats: -700 twice
  // more (the first three entries), -364 (entries 339 and 340, the edge of
  // the first two leaves), -26 (entries 678 and 679, the next edge), 300,
  // and 799 (the last two entries before the end entry).
  std::vector<long long> numbers;
  for (int i = 0; i < 1500; ++i) numbers.push_back((i * 7919LL) % 1500 - 700);
  for (long long repeated : {-700, -700, -364, -26, 300, 799}) numbers.push_back(repeated);
  open_indexed(numbers);
  std::vector<KeyPair> order;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    order.push_back({static_cast<std::int32_t>(numbers[i]), static_cast<std::uint32_t>(i + 1)});
  }
  std::sort(order.begin(), order.end());

  read_fields({&group_number()});
  std::size_t at = 0;  // where the walk stands in `order`
  int repeats = 0;
  while (!at_end(t())) {
    const KeyedRow before = skip_past_distinct_keys(t(), group_number(), DistinctWalk::kSkip);
    std::size_t stop = at + 1;
    while (stop < order.size() && order[stop].key != order[stop - 1].key) ++stop;
    EXPECT_EQ(before.record, order[stop - 1].record);
    EXPECT_EQ(before.key, order[stop - 1].key);
    if (stop == order.size()) {
      EXPECT_TRUE(at_end(t()));
      break;
    }
    ASSERT_EQ(record_number(t()), order[stop].record);
    read_fields({&group_number()});
    EXPECT_EQ(group_number().number, order[stop].key);
    ++repeats;
    at = stop;
  }
  EXPECT_EQ(repeats, 6);
}

// An entry inside a leaf that is no record's own entry stops the walk on it,
// as one skip onto it stops: a record number outside the table (the end
// position) or a first dword naming another record than the pair does (the
// table stands on the record named).
TEST_F(KeyIndexTest, SkippingPastDistinctKeysStopsOnAnEntryOfNoRecordOfItsOwn) {
  struct Case {
    const char* what;
    std::uint32_t first;   // entry 5's dwords, as patched
    std::uint32_t record;
    std::uint32_t lands_on;
  };
  const Case cases[] = {
      {"a record past the table's end", 99, 99, 11},
      {"record 0", 0, 0, 11},
      {"a first dword naming another record", 8, 5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_process(MemoryPool::kDefaultCapacity);
    write_groups({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    open_table(t());
    set_index_file(group_index(), kIndex);
    build_index(t(), group_index(), 0);
    // One leaf at page 1; entry 5 is record 5's.
    const std::uint64_t entry = kPageSize + kPageEntriesOffset + 4 * kEntrySize;
    std::vector<std::uint8_t> dword(4);
    encode_u32(dword.data(), c.first);
    patch_file(kIndex, entry + kEntryFirstOffset, dword);
    encode_u32(dword.data(), c.record);
    patch_file(kIndex, entry + kEntryRecordOffset, dword);
    open_index(t(), group_index());

    go_top(t());
    for (int i = 0; i < 4; ++i) skip_records(t(), 1);
    const std::uint32_t one_by_one = at_end(t()) ? record_count(t()) + 1 : record_number(t());
    go_top(t());
    read_fields({&group_number()});
    const KeyedRow before = skip_past_distinct_keys(t(), group_number(), DistinctWalk::kSkip);
    EXPECT_EQ(before.record, 4u);
    EXPECT_EQ(before.key, 4);
    EXPECT_EQ(record_number(t()), one_by_one);
    EXPECT_EQ(one_by_one, c.lands_on);
    close_table(t());
  }
}

// Where the index cannot walk (no position yet, or a field other than its
// key), the table steps one row the general way, whatever the keys.
TEST_F(KeyIndexTest, SkippingPastDistinctKeysStepsOneRowWhereTheIndexCannotWalk) {
  open_indexed({5, 3, 7, 9});  // key order: records 2 (3), 1 (5), 3 (7), 4 (9)
  go_to_record(t(), 2);        // the index finds its place only at the next step
  read_fields({&group_number()});
  KeyedRow before = skip_past_distinct_keys(t(), group_number(), DistinctWalk::kSkip);
  EXPECT_EQ(before.record, 2u);
  EXPECT_EQ(before.key, 3);
  EXPECT_EQ(record_number(t()), 1u);

  read_fields({&group_name()});
  skip_past_distinct_keys(t(), group_name(), DistinctWalk::kSkip);
  EXPECT_EQ(record_number(t()), 3u);

  read_fields({&group_number()});
  before = skip_past_distinct_keys(t(), group_number(), DistinctWalk::kSkip);
  EXPECT_TRUE(at_end(t()));
  EXPECT_EQ(before.record, 4u);
  EXPECT_EQ(before.key, 9);
  // At the end it does nothing.
  skip_past_distinct_keys(t(), group_number(), DistinctWalk::kSkip);
  EXPECT_TRUE(at_end(t()));
}

}  // namespace
}  // namespace tamsk::testing
