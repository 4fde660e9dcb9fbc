// How a changed record is written so that a power loss can never leave its
// number field reading at or above a bound: the plan of its write in pieces,
// each put on the disk before the next. The record store (record_store.h)
// carries the plan out.
//
// A disk page (4096 bytes) reaches the disk whole or not at all, but two
// pages reach it independently of each other: a number field that straddles
// a page boundary can be left half new and half old. Its old number lies
// below every fresh number and its new one below the bound; a mix of the
// two can read as neither ("    1234" and "   10000" torn after the fourth
// byte read 11234).
#pragma once

#include <cstdint>
#include <vector>

namespace tamsk {

inline constexpr std::uint64_t kDiskPageSize = 4096;

struct RecordPiece {
  std::uint32_t begin = 0;  // bytes [begin, end) of the record
  std::uint32_t end = 0;
  bool sync_after = false;  // put on the disk before the next piece is written
};

// The pieces, in the order to write them, of a record of `length` bytes
// at file offset `place` whose bytes change from `before` to `after`, with
// its number field at [field_offset, field_offset + width) of the record:
//   - one piece, the whole record, where the field lies within one disk page
//     or its changed bytes all lie on one side of the boundary;
//   - otherwise the record split at the boundary, the half whose new bytes
//     leave the field reading below `bound` on its own written and synced
//     first (the half with the low digits, for numbers in decimal);
//   - where neither half does (a field holding other text than a number),
//     its changed bytes one at a time, each synced, in an order whose every
//     step reads below `bound`, the unchanged bytes first;
//   - and where no such order exists, the split at the boundary with the
//     half of the low digits first.
// Every byte of the record is in exactly one piece. REQUIRES: the field lies
// within the record; 1 <= width <= 255.
std::vector<RecordPiece> plan_record_write(const std::uint8_t* before, const std::uint8_t* after,
                                           std::uint32_t length, std::uint64_t place,
                                           std::uint32_t field_offset, int width, std::int32_t bound);

}  // namespace tamsk
