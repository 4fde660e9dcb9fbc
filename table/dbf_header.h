// The on-disk layout of a dBASE III table file's header and field
// descriptors, as the table layer reads and writes it. Integers are
// little-endian (table/coding.h).
//
// Table header, 32 bytes at the start of the file:
//
//   offset  size  meaning
//   0       1     version byte: 0x03 (no memo file) or 0x83 (with a memo file)
//   1       3     date of last update: year - 1900, month, day
//   4       4     record count, unsigned
//   8       2     header length: where record 1 starts
//   10      2     record length, deletion flag included
//   12      20    rest of the header, neither read nor written
//
// Field descriptors follow at offset 32, 32 bytes each, in record order,
// ended by a byte 0x0D (or by the header length, whichever comes first):
//
//   offset  size  meaning
//   0       11    field name, padded with NUL bytes
//   11      1     type letter (not compared)
//   16      1     field length in bytes
//   17      1     decimal count (not compared)
//
// Record n (from 1) lies at header length + (n - 1) * record length. Byte 0 of
// a record is the deletion flag (blank or "*"); the fields follow in
// descriptor order, each exactly its length long.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk::dbf {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kDateOffset = 1;  // year - 1900, month, day
inline constexpr std::size_t kRecordCountOffset = 4;
inline constexpr std::size_t kHeaderLengthOffset = 8;
inline constexpr std::size_t kRecordLengthOffset = 10;
// A record count that is refused at open (257): it leaves no end position.
inline constexpr std::uint32_t kRecordCountLimit = 0xFFFFFFFF;
// Bytes 0 to 11, which close_table writes back.
inline constexpr std::size_t kRewrittenHeaderBytes = 12;

inline constexpr std::uint8_t kVersionPlain = 0x03;
inline constexpr std::uint8_t kVersionWithMemo = 0x83;

inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kDescriptorNameOffset = 0;
inline constexpr std::size_t kDescriptorNameSize = 11;
inline constexpr std::size_t kDescriptorTypeOffset = 11;
inline constexpr std::size_t kDescriptorLengthOffset = 16;
inline constexpr std::size_t kDescriptorDecimalsOffset = 17;
inline constexpr std::uint8_t kDescriptorTerminator = 0x0D;

inline constexpr std::uint8_t kLiveRecord = ' ';
inline constexpr std::uint8_t kDeletedRecord = '*';
inline constexpr std::uint8_t kEndOfFile = 0x1A;

// The most bytes of records one cached group holds: a 16384-byte cache block
// less the group's first record number and changed mark (6 bytes). A longer
// record is refused at open (276).
inline constexpr std::uint32_t kGroupBytes = 16378;

}  // namespace tamsk::dbf
