// The layout of a key index file, shared by the build that writes a whole
// file and the tree that reads and changes it page by page; the tables below
// are the one statement of its bytes (doc/index_format.md gives their
// meaning, the build's order and a worked example). All integers are
// little-endian (table/coding.h); a word is 16 bits, a dword 32 bits.
//
// The file is a sequence of 4096-byte pages. Page 0 is the header page; every
// other page is an index page or a free page. A page is named by the byte
// offset of its first byte; kNoPage (0xFFFFFFFF) stands for none. The root is
// always a branch page, all leaves are at one depth, and the last entry of
// the last leaf is the end entry.
//
// Header, bytes 0 to 39 of page 0 (the rest of page 0 is zero):
//   offset size  meaning
//    0     dword format number, 3 (kFormatNumber); written, never checked
//    4     dword reserved, 0xFFFFFFFF
//    8     dword offset of the root page
//   12     12    signature "QTR_INDEX_01"; a file without it is refused (282)
//   24     dword head of the free page list, 0xFFFFFFFF when empty
//   28     word  change counter, 0
//   30     word  entry size E = key length + 8 = 12
//   32     word  reserved, 0
//   34     word  reserved, 0
//   36     word  unique flag, 0: entries of equal keys are all kept
//   38     word  page capacity M = 4084 / E - 1 = 339
//
// Index page:
//   offset size       meaning
//    0     word       kind: 1 branch, 2 leaf
//    2     word       count of entries, 1 to M (M + 1 only inside an
//                     insertion, before its split)
//    4     8          reserved, written as zero, never read
//   12     count x E  the entries, ascending by (key, record number)
//
// Entry (E = 12 bytes):
//   offset size  in a leaf                 in a branch
//    0     dword record number             offset of the child page
//    4     4     the record's key, signed  key of the last leaf entry under the child
//    8     dword the record number again   record number of that same leaf entry
//
// Free page: the offset of the next free page in its dword at byte 24
// (kFreeNextOffset); the rest of it is meaningless.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "table/coding.h"

namespace tamsk {

inline constexpr std::uint32_t kPageSize = 4096;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

// Header fields.
inline constexpr std::size_t kHeaderFormatOffset = 0;
inline constexpr std::size_t kHeaderReservedOffset = 4;
inline constexpr std::size_t kHeaderRootOffset = 8;
inline constexpr std::size_t kHeaderSignatureOffset = 12;
inline constexpr std::size_t kHeaderFreeHeadOffset = 24;
inline constexpr std::size_t kHeaderChangeCounterOffset = 28;
inline constexpr std::size_t kHeaderEntrySizeOffset = 30;
inline constexpr std::size_t kHeaderReservedWord1Offset = 32;
inline constexpr std::size_t kHeaderReservedWord2Offset = 34;
inline constexpr std::size_t kHeaderUniqueOffset = 36;
inline constexpr std::size_t kHeaderCapacityOffset = 38;
inline constexpr std::size_t kHeaderSize = 40;

inline constexpr std::uint32_t kFormatNumber = 3;
inline constexpr std::uint32_t kHeaderReservedValue = 0xFFFFFFFF;
inline constexpr char kSignature[] = "QTR_INDEX_01";
inline constexpr std::size_t kSignatureLength = 12;

// Page fields.
inline constexpr std::size_t kPageKindOffset = 0;
inline constexpr std::size_t kPageCountOffset = 2;
inline constexpr std::size_t kPageEntriesOffset = 12;
inline constexpr std::size_t kFreeNextOffset = 24;
inline constexpr std::uint16_t kBranchPage = 1;
inline constexpr std::uint16_t kLeafPage = 2;

// Entry fields, for the 4-byte Int32 key of this system.
inline constexpr std::size_t kKeyLength = 4;
inline constexpr std::size_t kEntryFirstOffset = 0;
inline constexpr std::size_t kEntryKeyOffset = 4;
inline constexpr std::size_t kEntryRecordOffset = 4 + kKeyLength;
inline constexpr std::size_t kEntrySize = kKeyLength + 8;                       // E = 12
inline constexpr std::size_t kPageCapacity = (4084 / kEntrySize) - 1;           // M = 339
static_assert(kPageCapacity == 339);
static_assert(kPageEntriesOffset + (kPageCapacity + 1) * kEntrySize <= kPageSize);

// The deepest descent from the root to a leaf. A sound file never comes near
// it (four levels hold 339^4 entries, more than 2^32 records); a deeper
// descent is a damaged file (286).
inline constexpr int kMaxPathLength = 9;

// The end entry: after every record's entry, never removed or moved.
inline constexpr std::uint32_t kEndFirst = 0xFFFFFFFF;
inline constexpr std::int32_t kEndKey = 0x7FFFFFFF;
inline constexpr std::uint32_t kEndRecord = 0xFFFFFFFF;

// The order of the index: key as a signed integer, then record number as an
// unsigned one.
struct KeyPair {
  std::int32_t key = 0;
  std::uint32_t record = 0;

  friend constexpr auto operator<=>(const KeyPair&, const KeyPair&) = default;
};

inline constexpr KeyPair kEndPair{kEndKey, kEndRecord};

// One entry as held in memory. Its first dword means one thing in a leaf and
// another in a branch: record() and child() read it under each name, and
// leaf_entry and branch_entry make an entry of each kind. `first` itself is
// for the code that copies entries whatever their page (encoding, decoding,
// comparing whole entries).
struct IndexEntry {
  std::uint32_t first = 0;
  KeyPair pair;

  // In a leaf: the record number (kEndFirst for the end entry).
  constexpr std::uint32_t record() const { return first; }
  // In a branch: the offset of the child page; `pair` is its separator.
  constexpr std::uint32_t child() const { return first; }

  friend constexpr bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

inline constexpr IndexEntry kEndEntry{kEndFirst, kEndPair};

// A leaf entry of a record: (record number, key, record number).
inline constexpr IndexEntry leaf_entry(KeyPair pair) { return IndexEntry{pair.record, pair}; }
// A branch entry: the child page's offset and the largest pair under it.
inline constexpr IndexEntry branch_entry(std::uint32_t child, KeyPair separator) {
  return IndexEntry{child, separator};
}

inline void encode_entry(std::uint8_t* at, const IndexEntry& entry) {
  encode_u32(at + kEntryFirstOffset, entry.first);
  encode_i32(at + kEntryKeyOffset, entry.pair.key);
  encode_u32(at + kEntryRecordOffset, entry.pair.record);
}

inline IndexEntry decode_entry(const std::uint8_t* at) {
  return IndexEntry{decode_u32(at + kEntryFirstOffset),
                    KeyPair{decode_i32(at + kEntryKeyOffset), decode_u32(at + kEntryRecordOffset)}};
}

// The 40 header bytes as held in memory.
struct IndexHeader {
  std::uint32_t format = kFormatNumber;
  std::uint32_t root = 0;
  std::uint8_t signature[kSignatureLength] = {'Q', 'T', 'R', '_', 'I', 'N',
                                              'D', 'E', 'X', '_', '0', '1'};
  std::uint32_t free_head = kNoPage;
  std::uint16_t change_counter = 0;
  std::uint16_t entry_size = kEntrySize;
  std::uint16_t unique = 0;
  std::uint16_t capacity = kPageCapacity;

  // True when the signature is "QTR_INDEX_01" in all 12 bytes.
  bool signature_ok() const;
};

// REQUIRES: `at` has kHeaderSize bytes.
void encode_header(std::uint8_t* at, const IndexHeader& header);
IndexHeader decode_header(const std::uint8_t* at);

// A view of one 4096-byte page in memory. Entries are numbered from 1.
// REQUIRES for entry access: 1 <= n <= kPageCapacity + 1, so that every
// access stays inside the page whatever the count says.
class PageView {
 public:
  explicit PageView(std::uint8_t* bytes) : bytes_(bytes) {}

  std::uint8_t* bytes() const { return bytes_; }
  std::uint16_t kind() const { return decode_u16(bytes_ + kPageKindOffset); }
  std::uint16_t count() const { return decode_u16(bytes_ + kPageCountOffset); }
  // A kind of branch or leaf and a count of 1 to M + 1: its entries may be
  // read.
  bool well_formed() const {
    return (kind() == kBranchPage || kind() == kLeafPage) && count() != 0 && count() <= kPageCapacity + 1;
  }
  void set_kind(std::uint16_t kind) { encode_u16(bytes_ + kPageKindOffset, kind); }
  void set_count(std::uint16_t count) { encode_u16(bytes_ + kPageCountOffset, count); }

  std::uint8_t* entry_bytes(std::size_t n) const {
    return bytes_ + kPageEntriesOffset + (n - 1) * kEntrySize;
  }
  IndexEntry entry(std::size_t n) const { return decode_entry(entry_bytes(n)); }
  // Entry n's first dword: the record number of a leaf entry, the child
  // offset of a branch entry (IndexEntry::record and child).
  std::uint32_t record_of(std::size_t n) const { return first_dword(n); }
  std::uint32_t child_of(std::size_t n) const { return first_dword(n); }
  KeyPair pair_of(std::size_t n) const {
    const std::uint8_t* at = entry_bytes(n);
    return KeyPair{decode_i32(at + kEntryKeyOffset), decode_u32(at + kEntryRecordOffset)};
  }
  void set_entry(std::size_t n, const IndexEntry& entry) { encode_entry(entry_bytes(n), entry); }
  void set_pair(std::size_t n, KeyPair pair) {
    encode_i32(entry_bytes(n) + kEntryKeyOffset, pair.key);
    encode_u32(entry_bytes(n) + kEntryRecordOffset, pair.record);
  }

 private:
  std::uint32_t first_dword(std::size_t n) const { return decode_u32(entry_bytes(n) + kEntryFirstOffset); }

  std::uint8_t* bytes_;
};

}  // namespace tamsk
