// The pieces in which a record with a changed number field is written, and
// what a power loss between or within them can leave of the field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "table/field_values.h"
#include "table/torn_write.h"

namespace tamsk::testing {
namespace {

constexpr std::uint32_t kLength = 189;
constexpr std::uint32_t kOffset = 181;

std::vector<std::uint8_t> record_with(const std::string& field) {
  std::vector<std::uint8_t> record(kLength, 'r');
  std::memcpy(record.data() + kOffset, field.data(), 8);
  return record;
}

// Every state of the field that a power loss can leave while `pieces` are
// written in order: the pieces written and synced before it whole, and of
// those written since the last sync each disk page kept or lost.
std::set<std::string> torn_states(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                  std::uint64_t place, const std::vector<RecordPiece>& pieces) {
  std::set<std::string> states;
  std::vector<std::uint8_t> synced = before;
  std::vector<RecordPiece> unsynced;
  for (const RecordPiece& piece : pieces) {
    unsynced.push_back(piece);
    std::set<std::uint64_t> pages;
    for (const RecordPiece& p : unsynced) {
      for (std::uint32_t i = p.begin; i < p.end; ++i) pages.insert((place + i) / kDiskPageSize);
    }
    const std::vector<std::uint64_t> page_list(pages.begin(), pages.end());
    for (std::uint32_t kept = 0; kept < (1u << page_list.size()); ++kept) {
      std::vector<std::uint8_t> state = synced;
      for (const RecordPiece& p : unsynced) {
        for (std::uint32_t i = p.begin; i < p.end; ++i) {
          for (std::size_t k = 0; k < page_list.size(); ++k) {
            if ((kept >> k & 1u) != 0 && (place + i) / kDiskPageSize == page_list[k]) state[i] = after[i];
          }
        }
      }
      states.insert(std::string(state.begin() + kOffset, state.begin() + kOffset + 8));
    }
    if (piece.sync_after) {
      for (const RecordPiece& p : unsynced) {
        std::memcpy(synced.data() + p.begin, after.data() + p.begin, p.end - p.begin);
      }
      unsynced.clear();
    }
  }
  return states;
}

// True when every byte of the record lies in exactly one piece.
bool covers_once(const std::vector<RecordPiece>& pieces) {
  std::vector<int> count(kLength, 0);
  for (const RecordPiece& p : pieces) {
    for (std::uint32_t i = p.begin; i < p.end; ++i) ++count[i];
  }
  for (int c : count) {
    if (c != 1) return false;
  }
  return true;
}

struct Case {
  const char* title;
  const char* old_field;
  const char* new_field;
  std::uint64_t place;  // of the record in its file
  std::int32_t bound;
  std::vector<RecordPiece> pieces;  // expected; empty: any order that keeps the bound
};

// A record at 261958 has its field at 262139, five bytes before the page
// boundary at 262144; one at 3911 has it at 4092, four bytes before 4096.
const Case kCases[] = {
    {"a field within one page", "     420", "    2541", 0, 2600, {{0, kLength, false}}},
    {"only the bytes after the boundary change", "    2096", "    2541", 261958, 2600, {{0, kLength, false}}},
    {"decimal numbers: the low digits first", "     420", "    2541", 261958, 2600,
     {{186, kLength, true}, {0, 186, false}}},
    {"the low digits would read as a larger number: the high ones first", "   1    ", "    5000", 3911, 6000,
     {{0, 185, true}, {185, kLength, false}}},
    {"neither half alone keeps the bound: byte by byte", "90xf90-9", "       9", 3911, 12, {}},
    {"no order keeps the bound (the old field above it already): the low digits first", "   99199", "    3258",
     3911, 5000, {{185, kLength, true}, {0, 185, false}}},
};

TEST(TornWrite, PiecesOfARecordWithAChangedNumberField) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    const std::vector<std::uint8_t> before = record_with(c.old_field);
    const std::vector<std::uint8_t> after = record_with(c.new_field);
    const std::vector<RecordPiece> pieces =
        plan_record_write(before.data(), after.data(), kLength, c.place, kOffset, 8, c.bound);
    EXPECT_TRUE(covers_once(pieces));
    EXPECT_FALSE(pieces.back().sync_after);
    if (!c.pieces.empty()) {
      ASSERT_EQ(pieces.size(), c.pieces.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].begin, c.pieces[i].begin) << i;
        EXPECT_EQ(pieces[i].end, c.pieces[i].end) << i;
        EXPECT_EQ(pieces[i].sync_after, c.pieces[i].sync_after) << i;
      }
    } else {
      EXPECT_GT(pieces.size(), 2u);
    }
    if (parse_field_number(before.data() + kOffset, 8) >= c.bound) continue;
    for (const std::string& state : torn_states(before, after, c.place, pieces)) {
      EXPECT_LT(parse_field_number(reinterpret_cast<const std::uint8_t*>(state.data()), 8), c.bound)
          << '"' << state << '"';
    }
  }
}

// The same numbers written whole, as a single write, could tear into a
// number above the bound: what the pieces prevent.
TEST(TornWrite, AWholeWriteOfTheSameFieldCouldTearAboveTheBound) {
  const std::vector<std::uint8_t> before = record_with("    1234");
  const std::vector<std::uint8_t> after = record_with("   10000");
  const std::vector<RecordPiece> whole = {{0, kLength, false}};
  std::int32_t highest = 0;
  for (const std::string& state : torn_states(before, after, 3911, whole)) {
    highest = std::max(highest, parse_field_number(reinterpret_cast<const std::uint8_t*>(state.data()), 8));
  }
  EXPECT_EQ(highest, 11234);
  const std::vector<RecordPiece> pieces = plan_record_write(before.data(), after.data(), kLength, 3911, kOffset,
                                                            8, 10001);
  for (const std::string& state : torn_states(before, after, 3911, pieces)) {
    EXPECT_LT(parse_field_number(reinterpret_cast<const std::uint8_t*>(state.data()), 8), 10001) << state;
  }
}

}  // namespace
}  // namespace tamsk::testing
