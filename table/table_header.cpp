// The judges of a table file's header and descriptors (table_header.h).
#include "table/table_header.h"

#include <algorithm>

#include "console/run_time_error.h"
#include "table/coding.h"

namespace tamsk {
namespace {

char lower(std::uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// A descriptor's name matches when it spells the declared name, letters A to
// Z in either case, and ends right after it (NUL or blank).
bool name_matches(const std::uint8_t* descriptor, const char* declared) {
  std::size_t i = 0;
  for (; declared[i] != '\0'; ++i) {
    if (i == dbf::kDescriptorNameSize) return false;
    if (lower(descriptor[dbf::kDescriptorNameOffset + i]) != lower(static_cast<std::uint8_t>(declared[i]))) {
      return false;
    }
  }
  if (i == dbf::kDescriptorNameSize) return true;
  const std::uint8_t after = descriptor[dbf::kDescriptorNameOffset + i];
  return after == 0 || after == ' ';
}

// Binds `field` to the first descriptor that names it (the number as for
// bind_fields).
int bind_field(FieldDef& field, const std::uint8_t* descriptors, std::size_t n, std::uint32_t record_length) {
  std::uint32_t offset = 1;
  for (std::size_t at = 0; at + dbf::kDescriptorSize <= n; at += dbf::kDescriptorSize) {
    const std::uint8_t* descriptor = descriptors + at;
    if (descriptor[0] == dbf::kDescriptorTerminator) break;
    const std::uint32_t length = descriptor[dbf::kDescriptorLengthOffset];
    if (name_matches(descriptor, field.name)) {
      if (length != static_cast<std::uint32_t>(field.width)) return err::kFieldWidthMismatch;
      if (offset + length > record_length) return err::kBadTableHeader;
      field.offset = static_cast<int>(offset);
      return 0;
    }
    offset += length;
  }
  return err::kFieldMissing;
}

}  // namespace

int decode_table_header(const std::uint8_t* bytes, std::size_t n, TableHeader* header) {
  if (n < dbf::kHeaderSize) return err::kTableTooShort;
  const std::uint8_t version = bytes[dbf::kVersionOffset];
  if (version != dbf::kVersionPlain && version != dbf::kVersionWithMemo) return err::kBadTableHeader;
  const std::uint32_t record_count = decode_u32(bytes + dbf::kRecordCountOffset);
  const std::uint32_t header_length = decode_u16(bytes + dbf::kHeaderLengthOffset);
  const std::uint32_t record_length = decode_u16(bytes + dbf::kRecordLengthOffset);
  if (record_length == 0 || record_length > dbf::kGroupBytes) return err::kBadRecordLength;
  // A count of 0xFFFFFFFF leaves no record number for the index's end entry
  // and no end position in 32 bits: no table of that many records exists.
  if (header_length < dbf::kHeaderSize || record_count == dbf::kRecordCountLimit) return err::kBadTableHeader;
  std::copy(bytes, bytes + dbf::kRewrittenHeaderBytes, header->rewritten);
  header->record_count = record_count;
  header->header_length = header_length;
  header->record_length = record_length;
  header->with_memo = version == dbf::kVersionWithMemo;
  return 0;
}

int bind_fields(TableDef& def, const std::uint8_t* descriptors, std::size_t n, std::uint32_t record_length) {
  for (FieldDef* field : def.fields) {
    if (const int number = bind_field(*field, descriptors, n, record_length)) return number;
  }
  return 0;
}

}  // namespace tamsk
