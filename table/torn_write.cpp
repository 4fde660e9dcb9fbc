#include "table/torn_write.h"

#include <algorithm>
#include <cstring>

#include "table/field_values.h"

namespace tamsk {
namespace {

// The most changed bytes whose orders are searched: 2^16 states at most.
constexpr int kMostSearchedBytes = 16;

// The field as it reads with the bytes at `changed[i]` new where bit i of
// `mask` is set, old elsewhere.
std::int32_t reading(const std::uint8_t* before, const std::uint8_t* after, int width,
                     const std::vector<int>& changed, std::uint32_t mask) {
  std::uint8_t field[255];
  std::memcpy(field, before, static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if ((mask >> i & 1u) != 0) field[changed[i]] = after[changed[i]];
  }
  return parse_field_number(field, width);
}

// Finds an order of the changed bytes in which every state between the old
// field and the new one reads below `bound`: a walk from `mask` to all set,
// one byte at a time, states found to lead nowhere remembered. The order is
// appended to `order` from the last byte back.
bool find_order(const std::uint8_t* before, const std::uint8_t* after, int width,
                const std::vector<int>& changed, std::int32_t bound, std::uint32_t mask,
                std::vector<bool>& dead, std::vector<int>& order) {
  const std::uint32_t all = (1u << changed.size()) - 1;
  if (mask == all) return true;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const std::uint32_t next = mask | 1u << i;
    if (next == mask || dead[next]) continue;
    if (next != all && reading(before, after, width, changed, next) >= bound) {
      dead[next] = true;
      continue;
    }
    if (find_order(before, after, width, changed, bound, next, dead, order)) {
      order.push_back(changed[i]);
      return true;
    }
    dead[next] = true;
  }
  return false;
}

}  // namespace

std::vector<RecordPiece> plan_record_write(const std::uint8_t* before, const std::uint8_t* after,
                                           std::uint32_t length, std::uint64_t place,
                                           std::uint32_t field_offset, int width, std::int32_t bound) {
  const std::vector<RecordPiece> whole = {{0, length, false}};
  const std::uint64_t field_begin = place + field_offset;
  const std::uint64_t field_end = field_begin + static_cast<std::uint64_t>(width);
  if (field_begin / kDiskPageSize == (field_end - 1) / kDiskPageSize) return whole;
  // The boundary within the record, and within the field.
  const auto split = static_cast<std::uint32_t>((field_begin / kDiskPageSize + 1) * kDiskPageSize - place);
  const int head = static_cast<int>(split - field_offset);
  const std::uint8_t* old_field = before + field_offset;
  const std::uint8_t* new_field = after + field_offset;
  std::vector<int> changed;
  bool head_changed = false;
  bool tail_changed = false;
  for (int i = 0; i < width; ++i) {
    if (old_field[i] == new_field[i]) continue;
    changed.push_back(i);
    (i < head ? head_changed : tail_changed) = true;
  }
  if (!head_changed || !tail_changed) return whole;

  const std::vector<RecordPiece> tail_first = {{split, length, true}, {0, split, false}};
  const std::vector<RecordPiece> head_first = {{0, split, true}, {split, length, false}};
  std::uint32_t tail_mask = 0;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (changed[i] >= head) tail_mask |= 1u << i;
  }
  if (changed.size() > kMostSearchedBytes) return tail_first;
  const std::uint32_t all = (1u << changed.size()) - 1;
  if (reading(old_field, new_field, width, changed, tail_mask) < bound) return tail_first;
  if (reading(old_field, new_field, width, changed, all & ~tail_mask) < bound) return head_first;

  std::vector<bool> dead(std::size_t{1} << changed.size(), false);
  std::vector<int> order;
  if (!find_order(old_field, new_field, width, changed, bound, 0, dead, order)) return tail_first;
  std::reverse(order.begin(), order.end());
  // The unchanged bytes first, in runs, then the changed ones in their order.
  std::vector<RecordPiece> pieces;
  std::vector<bool> is_changed(length, false);
  for (int i : changed) is_changed[field_offset + static_cast<std::uint32_t>(i)] = true;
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
  for (int i : order) {
    const std::uint32_t at = field_offset + static_cast<std::uint32_t>(i);
    pieces.push_back({at, at + 1, true});
  }
  pieces.back().sync_after = false;
  return pieces;
}

}  // namespace tamsk
