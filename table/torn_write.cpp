#include "table/torn_write.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "table/field_values.h"

namespace tamsk {
namespace {

// The most changed bytes whose pieces and orders are searched: 2^16 states
// at most.
constexpr std::size_t kMostSearchedBytes = 16;

// The bytes of the field that change, and how each mix of old and new reads.
struct FieldChange {
  const std::uint8_t* before;  // the field's old bytes
  const std::uint8_t* after;   // and its new ones
  int width;
  std::int32_t bound;
  std::vector<int> changed;  // the positions whose bytes differ, ascending

  std::uint32_t all() const { return (1u << changed.size()) - 1; }

  // The field as it reads with the bytes at changed[i] new where bit i of
  // `mask` is set, old elsewhere.
  std::int32_t reading(std::uint32_t mask) const {
    std::uint8_t field[255];
    std::memcpy(field, before, static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if ((mask >> i & 1u) != 0) field[changed[i]] = after[changed[i]];
    }
    return parse_field_number(field, width);
  }

  // A state on the way that reads at or above the bound; the new field
  // itself is where the way ends.
  bool unsafe(std::uint32_t mask) const { return mask != all() && reading(mask) >= bound; }
};

using ByteRange = std::pair<std::size_t, std::size_t>;  // changed[first] .. changed[last]

// True when changed[first] to changed[last], written in that order on top
// of the state `mask`, pass only states that read below the bound.
bool range_safe(const FieldChange& field, std::uint32_t mask, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last; ++i) {
    mask |= 1u << i;
    if (field.unsafe(mask)) return false;
  }
  return true;
}

// The changed bytes changed[lo, hi) cut into ranges written one after
// another from the highest down, each from its first byte to its last, on
// top of the state `base` (the other changed bytes as it has them): the
// fewest ranges in which every state on the way reads below the bound, in
// the order to write them. Empty when no such ranges exist.
std::vector<ByteRange> fewest_ranges(const FieldChange& field, std::size_t lo, std::size_t hi, std::uint32_t base) {
  // What a renumbering mostly needs, looked at first: all in one range, or
  // the highest byte written last (the new number's first digit where the
  // old one had a blank).
  if (range_safe(field, base, lo, hi - 1)) return {{lo, hi - 1}};
  if (hi - lo >= 2 && range_safe(field, base, lo + 1, hi - 1)) return {{lo + 1, hi - 1}, {lo, lo}};
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // fewest[j]: the fewest ranges for changed[lo, j) once changed[j, hi) are
  // new; first[j]: where the last of them begins.
  std::vector<std::size_t> fewest(hi + 1, kNone);
  std::vector<std::size_t> first(hi + 1, lo);
  fewest[lo] = 0;
  for (std::size_t j = lo + 1; j <= hi; ++j) {
    const std::uint32_t written = base | (((1u << hi) - 1) & ~((1u << j) - 1));
    for (std::size_t a = j; a-- > lo;) {
      if (fewest[a] == kNone || fewest[a] + 1 > fewest[j] || !range_safe(field, written, a, j - 1)) continue;
      fewest[j] = fewest[a] + 1;
      first[j] = a;
    }
  }
  std::vector<ByteRange> ranges;
  if (fewest[hi] == kNone) return ranges;
  for (std::size_t j = hi; j > lo; j = first[j]) ranges.emplace_back(first[j], j - 1);
  return ranges;
}

// The bytes of the field on one side of a disk page boundary (or all of it),
// and the span of the record written with them.
struct Side {
  std::size_t lo, hi;        // changed[lo, hi)
  std::uint32_t begin, end;  // bytes [begin, end) of the record
};

// The pieces that write `side` in `ranges` (fewest_ranges), appended to
// `pieces`: each range's piece begins at its first byte, the last at the
// side's beginning, the first ends at the side's end.
void append_pieces(const FieldChange& field, std::uint32_t field_offset, const Side& side,
                   const std::vector<ByteRange>& ranges, std::vector<RecordPiece>& pieces) {
  std::uint32_t end = side.end;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::uint32_t begin = k + 1 == ranges.size()
                                    ? side.begin
                                    : field_offset + static_cast<std::uint32_t>(field.changed[ranges[k].first]);
    pieces.push_back({begin, end, false});
    end = begin;
  }
}

// The pieces of `first` then `second` (both sides of a page boundary, the
// first synced before the second begins), or of `first` alone (the whole
// record) when `second` is empty; empty when the ranges cannot be had.
std::vector<RecordPiece> ranges_in_sides(const FieldChange& field, std::uint32_t field_offset, const Side& first,
                                         const Side* second) {
  std::vector<RecordPiece> pieces;
  const std::vector<ByteRange> first_ranges = fewest_ranges(field, first.lo, first.hi, 0);
  if (first_ranges.empty()) return pieces;
  std::vector<ByteRange> second_ranges;
  if (second != nullptr) {
    const std::uint32_t first_new = ((1u << first.hi) - 1) & ~((1u << first.lo) - 1);
    second_ranges = fewest_ranges(field, second->lo, second->hi, first_new);
    if (second_ranges.empty()) return pieces;
  }
  append_pieces(field, field_offset, first, first_ranges, pieces);
  if (second == nullptr) return pieces;
  pieces.back().sync_after = true;
  append_pieces(field, field_offset, *second, second_ranges, pieces);
  return pieces;
}

// Finds an order of the changed bytes in which every state between the old
// field and the new one reads below the bound: a walk from `mask` to all
// set, one byte at a time, states found to lead nowhere remembered. The
// order is appended to `order` from the last byte back.
bool find_order(const FieldChange& field, std::uint32_t mask, std::vector<bool>& dead, std::vector<int>& order) {
  if (mask == field.all()) return true;
  for (std::size_t i = 0; i < field.changed.size(); ++i) {
    const std::uint32_t next = mask | 1u << i;
    if (next == mask || dead[next]) continue;
    if (field.unsafe(next)) {
      dead[next] = true;
      continue;
    }
    if (find_order(field, next, dead, order)) {
      order.push_back(field.changed[i]);
      return true;
    }
    dead[next] = true;
  }
  return false;
}

}  // namespace

std::vector<RecordPiece> plan_record_write(const std::uint8_t* before, const std::uint8_t* after,
                                           std::uint32_t length, std::uint64_t place, std::uint32_t field_offset,
                                           int width, std::int32_t bound) {
  const std::vector<RecordPiece> whole = {{0, length, false}};
  FieldChange field{before + field_offset, after + field_offset, width, bound, {}};
  for (int i = 0; i < width; ++i) {
    if (field.before[i] != field.after[i]) field.changed.push_back(i);
  }
  if (field.changed.size() <= 1) return whole;

  // The disk page boundary within the field, if any: `head` bytes of the
  // field lie before it, `split` is where it lies in the record.
  const std::uint64_t field_begin = place + field_offset;
  const std::uint64_t boundary = (field_begin / kDiskPageSize + 1) * kDiskPageSize;
  const bool straddles = boundary < field_begin + static_cast<std::uint64_t>(width);
  const int head = straddles ? static_cast<int>(boundary - field_begin) : width;
  const auto split = static_cast<std::uint32_t>(field_offset + static_cast<std::uint32_t>(head));
  const auto past_boundary = static_cast<std::size_t>(
      std::lower_bound(field.changed.begin(), field.changed.end(), head) - field.changed.begin());
  // Both sides change: the sides' pages must not reach the disk in any mix.
  const bool two_sides = past_boundary > 0 && past_boundary < field.changed.size();
  const std::vector<RecordPiece> low_half_first = {{split, length, true}, {0, split, false}};
  const std::vector<RecordPiece>& last_resort = two_sides ? low_half_first : whole;
  if (field.changed.size() > kMostSearchedBytes) return last_resort;

  std::vector<RecordPiece> pieces;
  if (two_sides) {
    // The side of the low digits first, else the other, whichever needs
    // fewer pieces.
    const Side low{past_boundary, field.changed.size(), split, length};
    const Side high{0, past_boundary, 0, split};
    pieces = ranges_in_sides(field, field_offset, low, &high);
    const std::vector<RecordPiece> high_first = ranges_in_sides(field, field_offset, high, &low);
    if (pieces.empty() || (!high_first.empty() && high_first.size() < pieces.size())) pieces = high_first;
  } else {
    pieces = ranges_in_sides(field, field_offset, Side{0, field.changed.size(), 0, length}, nullptr);
  }
  if (!pieces.empty()) return pieces;

  std::vector<bool> dead(std::size_t{1} << field.changed.size(), false);
  std::vector<int> order;
  if (!find_order(field, 0, dead, order)) return last_resort;
  std::reverse(order.begin(), order.end());
  // The unchanged bytes first, in runs, then the changed ones in their order.
  std::vector<bool> is_changed(length, false);
  for (int i : field.changed) is_changed[field_offset + static_cast<std::uint32_t>(i)] = true;
  for (std::uint32_t at = 0; at < length;) {
    if (is_changed[at]) {
      ++at;
      continue;
    }
    std::uint32_t end = at;
    while (end < length && !is_changed[end]) ++end;
    pieces.push_back({at, end, false});
    at = end;
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t at = field_offset + static_cast<std::uint32_t>(order[k]);
    const bool turns_page = k + 1 < order.size() && (order[k] < head) != (order[k + 1] < head);
    pieces.push_back({at, at + 1, turns_page});
  }
  return pieces;
}

}  // namespace tamsk
