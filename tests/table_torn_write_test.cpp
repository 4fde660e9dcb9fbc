// The pieces in which a record with a changed number field is written, and
// what a write cut short or a power loss between or within them can leave
// of the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "table/field_values.h"
#include "table/torn_write.h"
#include "tests/support/dbf_writer.h"

namespace tamsk::testing {
namespace {

constexpr std::uint32_t kLength = 189;
constexpr std::uint32_t kOffset = 181;

std::vector<std::uint8_t> record_with(const std::string& field) {
  std::vector<std::uint8_t> record(kLength, 'r');
  std::memcpy(record.data() + kOffset, field.data(), 8);
  return record;
}

std::int32_t reads(const std::string& field) {
  return parse_field_number(reinterpret_cast<const std::uint8_t*>(field.data()), 8);
}

// Every state of the field that the write of `pieces` in order can leave
// when it stops anywhere: each piece cut after any of its bytes (a write
// cut short), and then each disk page of the field as one of the writes
// made since the last sync left it, or as before them (a power loss).
std::set<std::string> states_left(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                  std::uint64_t place, const std::vector<RecordPiece>& pieces) {
  struct Range {
    std::uint32_t begin, end;
  };
  const auto page_of = [&](std::uint32_t i) { return (place + i) / kDiskPageSize; };
  const std::vector<std::uint64_t> pages = {page_of(kOffset), page_of(kOffset + 7)};
  std::set<std::string> states;
  std::vector<std::uint8_t> synced = before;
  std::vector<Range> unsynced;
  for (const RecordPiece& piece : pieces) {
    for (std::uint32_t cut = piece.begin; cut <= piece.end; ++cut) {
      std::vector<Range> writes = unsynced;
      writes.push_back({piece.begin, cut});
      // Each page of the field kept as after the first `kept` writes since the sync.
      for (std::size_t first = 0; first <= writes.size(); ++first) {
        for (std::size_t second = 0; second <= writes.size(); ++second) {
          std::vector<std::uint8_t> state = synced;
          for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::uint32_t end = std::min(writes[w].end, kOffset + 8);
            for (std::uint32_t i = std::max(writes[w].begin, kOffset); i < end; ++i) {
              if (w < (page_of(i) == pages[0] ? first : second)) state[i] = after[i];
            }
          }
          states.insert(std::string(state.begin() + kOffset, state.begin() + kOffset + 8));
        }
      }
    }
    unsynced.push_back({piece.begin, piece.end});
    if (piece.sync_after) {
      for (const Range& r : unsynced) std::memcpy(synced.data() + r.begin, after.data() + r.begin, r.end - r.begin);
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
  return std::all_of(count.begin(), count.end(), [](int c) { return c == 1; });
}

// The highest number a state of the write of `pieces` can read, the new
// field itself aside.
std::int32_t highest_torn(const std::string& old_field, const std::string& new_field, std::uint64_t place,
                          const std::vector<RecordPiece>& pieces) {
  std::int32_t highest = reads(old_field);
  for (const std::string& state : states_left(record_with(old_field), record_with(new_field), place, pieces)) {
    if (state != new_field) highest = std::max(highest, reads(state));
  }
  return highest;
}

struct Case {
  const char* title;
  const char* old_field;
  const char* new_field;
  std::uint64_t place;  // of the record in its file
  std::int32_t bound;
  std::vector<RecordPiece> pieces;  // expected; empty: more than two, any that keep the bound
};

// A record at 261958 has its field at 262139, five bytes before the page
// boundary at 262144; one at 3911 has it at 4092, four bytes before 4096.
const Case kCases[] = {
    {"one changed byte: the whole record", "     420", "     421", 0, 500, {{0, kLength, false}}},
    {"every prefix of the whole record keeps the bound: the whole record", "     420", "    2541", 0, 2600,
     {{0, kLength, false}}},
    {"a prefix of the whole record reads above the bound: the low digits first", "    4990", "  203991", 0,
     204000, {{184, kLength, false}, {0, 184, false}}},
    {"only the bytes after the boundary change", "    2096", "    2541", 261958, 2600, {{0, kLength, false}}},
    {"across a page boundary: the side of the low digits first, synced", "     420", "    2541", 261958, 2600,
     {{186, kLength, true}, {0, 186, false}}},
    {"the low side alone would read as a larger number: the high side first", "   1    ", "    5000", 3911, 6000,
     {{0, 185, true}, {185, kLength, false}}},
    {"text other than a number, no ranges keep the bound: byte by byte", "09 90xx1", "9x111 -1", 0, 10, {}},
    {"no order keeps the bound (the old field above it already): the low side first", "   99199", "    3258",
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
    if (reads(c.old_field) < c.bound) {
      EXPECT_LT(highest_torn(c.old_field, c.new_field, c.place, pieces), c.bound);
    }
  }
}

// The same numbers written whole, as one write, tear into numbers above the
// bound, cut short within one page and torn across two: what the pieces
// prevent.
TEST(TornWrite, AWholeWriteOfTheSameFieldCouldTearAboveTheBound) {
  const std::vector<RecordPiece> whole = {{0, kLength, false}};
  EXPECT_EQ(highest_torn("    1234", "   10000", 0, whole), 11234);
  EXPECT_EQ(highest_torn("    1234", "   10000", 3911, whole), 11234);
  for (const std::uint64_t place : {std::uint64_t{0}, std::uint64_t{3911}}) {
    const std::vector<std::uint8_t> before = record_with("    1234");
    const std::vector<std::uint8_t> after = record_with("   10000");
    const std::vector<RecordPiece> pieces =
        plan_record_write(before.data(), after.data(), kLength, place, kOffset, 8, 10001);
    EXPECT_LT(highest_torn("    1234", "   10000", place, pieces), 10001) << place;
  }
}

// A renumbering's fields at every place of the page boundary within them:
// old numbers below the fresh ones, new ones below the bound. Nothing torn
// reads at or above the bound, and a field within one page takes at most
// two pieces (at most three across a boundary).
TEST(TornWrite, RenumberedFieldsAtEveryPlaceOfAPageBoundaryKeepTheirBound) {
  const long long olds[] = {-1234, -5, 0, 1, 7, 99, 420, 4990, 99999, 1234567};
  const long long fresh[] = {10, 1000, 2001, 5000, 10000, 203991, 1000000, 9999999};
  for (int before_boundary = 0; before_boundary <= 8; ++before_boundary) {
    // The field's first byte `before_boundary` bytes before a page boundary:
    // 0 and 8 put it within one page.
    const std::uint64_t place = 4 * kDiskPageSize - kOffset - static_cast<std::uint64_t>(before_boundary);
    for (const long long o : olds) {
      for (const long long n : fresh) {
        if (n <= o) continue;
        for (const long long bound : {n + 1, n + 1000}) {
          const std::string old_field = number_text(o, 8);
          const std::string new_field = number_text(n, 8);
          SCOPED_TRACE(std::to_string(before_boundary) + " bytes before the boundary: '" + old_field + "' to '" +
                       new_field + "' below " + std::to_string(bound));
          const std::vector<std::uint8_t> before = record_with(old_field);
          const std::vector<std::uint8_t> after = record_with(new_field);
          const std::vector<RecordPiece> pieces = plan_record_write(
              before.data(), after.data(), kLength, place, kOffset, 8, static_cast<std::int32_t>(bound));
          ASSERT_TRUE(covers_once(pieces));
          EXPECT_LT(highest_torn(old_field, new_field, place, pieces), bound);
          const bool straddles = before_boundary > 0 && before_boundary < 8;
          EXPECT_LE(pieces.size(), straddles ? 3u : 2u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
