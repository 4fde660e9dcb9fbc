// How a changed record is written so that no interruption can leave its
// number field reading at or above a bound: the plan of its write in pieces.
// The record store (record_store.h) carries the plan out as one act.
//
// Two things can leave a write half done. One cut short (a full disk, a file
// size limit) has written a prefix of what it was given, up to any byte: a
// write lands from its first byte to its last. A power loss leaves each
// 4096-byte disk page as one of the writes since the file was last synced
// left it, or as before them, and two pages independently of each other.
// An old number lies below every fresh number and the new one below the
// bound; a mix of the two can read as neither ("    1234" becoming
// "   10000", cut after its fourth byte, reads 11234).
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

// The pieces, in the order to write them, of a record of `length` bytes at
// file offset `place` whose bytes change from `before` to `after`, with its
// number field at [field_offset, field_offset + width) of the record. Every
// state that a cut or a power loss can leave of the field, before the last
// piece is whole, reads below `bound`:
//   - ranges of the record written from its end towards its start, each
//     beginning inside the field, so that the field's low digits land
//     before its high ones: as few as the search finds in which every
//     prefix of every piece reads below `bound` (one, the whole record,
//     where that holds of it, as for a field whose changed bytes are one);
//   - where the field straddles a disk page boundary and changes on both
//     sides of it, no piece spans the boundary: the side of the low digits
//     first, or the other where that needs fewer pieces (the low side
//     reading as a larger number on its own), and the last piece of the
//     side written first is put on the disk before the other side's first;
//   - where no such ranges exist (a field holding other text than a
//     number), the unchanged bytes, then its changed bytes one at a time (a
//     write of one byte is whole or not made) in an order whose every step
//     reads below `bound`, synced where the next one lies on the other page;
//   - and where no such order exists, the whole record, or where the field
//     straddles a page boundary the record split there with the half of the
//     low digits first and synced.
// Every byte of the record is in exactly one piece. REQUIRES: the field lies
// within the record; 1 <= width <= 255.
std::vector<RecordPiece> plan_record_write(const std::uint8_t* before, const std::uint8_t* after,
                                           std::uint32_t length, std::uint64_t place,
                                           std::uint32_t field_offset, int width, std::int32_t bound);

}  // namespace tamsk
