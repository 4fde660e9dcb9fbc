/*
 * Converts the index header between its 40 bytes in page 0 and the struct in memory, field by
 * field at fixed offsets. Decoding accepts whatever bytes it finds, so a caller tests the result
 * with signature_ok.
 */
#include "index/index_format.h"

#include <cstring>

namespace tamsk {

bool IndexHeader::signature_ok() const {
  // The length is 12, which leaves out the literal's terminating zero.
  return std::memcmp(signature, kSignature, kSignatureLength) == 0;
}

void encode_header(std::uint8_t* at, const IndexHeader& header) {
  // Clears the 40 header bytes only; the rest of the page is the caller's.
  std::memset(at, 0, kHeaderSize);
  encode_u32(at + kHeaderFormatOffset, header.format);
  encode_u32(at + kHeaderReservedOffset, kHeaderReservedValue);
  encode_u32(at + kHeaderRootOffset, header.root);
  std::memcpy(at + kHeaderSignatureOffset, header.signature, kSignatureLength);
  encode_u32(at + kHeaderFreeHeadOffset, header.free_head);
  encode_u16(at + kHeaderChangeCounterOffset, header.change_counter);
  encode_u16(at + kHeaderEntrySizeOffset, header.entry_size);
  encode_u16(at + kHeaderReservedWord1Offset, 0);
  encode_u16(at + kHeaderReservedWord2Offset, 0);
  encode_u16(at + kHeaderUniqueOffset, header.unique);
  // Low byte first: 339 is 0x0153, stored as 0x53 at byte 38 and 0x01 at byte 39.
  encode_u16(at + kHeaderCapacityOffset, header.capacity);
}

// The reserved fields are not read back, as encode_header writes them from constants.
IndexHeader decode_header(const std::uint8_t* at) {
  IndexHeader header;
  header.format = decode_u32(at + kHeaderFormatOffset);
  header.root = decode_u32(at + kHeaderRootOffset);
  std::memcpy(header.signature, at + kHeaderSignatureOffset, kSignatureLength);
  header.free_head = decode_u32(at + kHeaderFreeHeadOffset);
  header.change_counter = decode_u16(at + kHeaderChangeCounterOffset);
  header.entry_size = decode_u16(at + kHeaderEntrySizeOffset);
  header.unique = decode_u16(at + kHeaderUniqueOffset);
  header.capacity = decode_u16(at + kHeaderCapacityOffset);
  return header;
}

}  // namespace tamsk
