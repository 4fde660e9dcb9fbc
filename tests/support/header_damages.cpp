/*
 * A list of named edits to the bytes of an address table, each paired with the number that opening
 * the result should give. The edits find their target by field name or by a fixed header offset,
 * and most write through bounds-checked helpers, so a fixture of another shape throws instead of
 * being damaged in the wrong place. damage_table_file applies one edit to a file on disk and tells
 * whether it changed anything. Each edit expects a sound table, so they are not meant to be
 * applied one on top of another.
 */
#include "tests/support/header_damages.h"

#include <algorithm>
#include <cstring>

#include "console/run_time_error.h"
#include "platform/files.h"
#include "table/coding.h"
#include "table/dbf_header.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the descriptor named `name` begins.
std::size_t descriptor_of(const Bytes& table, const char* name) {
  // Steps to the end of the file, not to the terminator. The comparison stops at a NUL, so the
  // whole name must match: "number" does not find "number1".
  for (std::size_t at = dbf::kHeaderSize; at + dbf::kDescriptorSize <= table.size();
       at += dbf::kDescriptorSize) {
    if (std::strncmp(reinterpret_cast<const char*>(table.data() + at), name, dbf::kDescriptorNameSize) == 0) {
      return at;
    }
  }
  return table.size();  // fails every access through .at()
}

// Overwrites in place and never grows the table; a position past the end throws.
void put(Bytes& table, std::size_t at, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) table.at(at + i) = bytes[i];
}

void put_u16(Bytes& table, std::size_t at, std::uint16_t value) {
  // at + 1 is the last byte written, so this one check covers both before the raw pointer is used.
  static_cast<void>(table.at(at + 1));  // out of range: the fixture is not what the damage expects
  encode_u16(table.data() + at, value);
}

// All name bytes are replaced, so nothing of the old name survives: "numbe" over "number" leaves
// no "r". A name that fills the field ends without a NUL.
void put_name(Bytes& table, std::size_t descriptor, const char* name) {
  Bytes padded(dbf::kDescriptorNameSize, 0);
  std::memcpy(padded.data(), name, std::min(std::strlen(name), padded.size()));
  put(table, descriptor + dbf::kDescriptorNameOffset, padded);
}

// Reads through a raw pointer, so the table must still have its header.
std::uint16_t record_length(const Bytes& table) {
  return decode_u16(table.data() + dbf::kRecordLengthOffset);
}

// The descriptors in the header, up to the terminator.
std::size_t descriptor_count(const Bytes& table) {
  // Throws when no terminator is found before the end of the file, so it has to run before an edit
  // removes the terminator. With the extra field there are 6 descriptors and the terminator lies
  // at 32 + 6 * 32 = 224.
  std::size_t n = 0;
  for (std::size_t at = dbf::kHeaderSize; table.at(at) != dbf::kDescriptorTerminator;
       at += dbf::kDescriptorSize)
    ++n;
  return n;
}

}  // namespace

// Built once, on the first call. The lambdas capture nothing, which lets them convert to the plain
// function pointer in HeaderDamage.
const std::vector<HeaderDamage>& address_header_damages() {
  static const std::vector<HeaderDamage> damages = {
      // Tables that open.
      {"names in upper case",
       [](Bytes& t) {
         for (std::size_t d = 0; d < descriptor_count(t); ++d) {
           const std::size_t at = dbf::kHeaderSize + d * dbf::kDescriptorSize;
           for (std::size_t i = 0; i < dbf::kDescriptorNameSize; ++i) {
             // Only a to z move ('a' 97 becomes 'A' 65); underscores and the NUL padding stay as
             // they are.
             if (t[at + i] >= 'a' && t[at + i] <= 'z') t[at + i] = static_cast<std::uint8_t>(t[at + i] - 32);
           }
         }
       },
       kOpens},
      {"the number field's name padded with a blank",
       [](Bytes& t) { put_name(t, descriptor_of(t, "number"), "number "); }, kOpens},
      {"the number field of type C",
       [](Bytes& t) { put(t, descriptor_of(t, "number") + dbf::kDescriptorTypeOffset, {'C'}); }, kOpens},
      {"no 0x0D after the descriptors",
       [](Bytes& t) { put(t, dbf::kHeaderSize + descriptor_count(t) * dbf::kDescriptorSize, {0}); }, kOpens},
      {"an end-of-file byte and stray bytes after the records",
       [](Bytes& t) {
         // The header is left alone, so the record count still ends before these four bytes.
         t.insert(t.end(), {dbf::kEndOfFile, 1, 2, 3});
       },
       kOpens},
      {"a record count beyond the file",
       [](Bytes& t) {
         // Only the count changes: a table of 3 rows now claims 11 while the file keeps its size.
         encode_u32(t.data() + dbf::kRecordCountOffset, decode_u32(t.data() + dbf::kRecordCountOffset) + 8);
       },
       kOpens},
      // The header.
      {"version byte 0x04", [](Bytes& t) { put(t, dbf::kVersionOffset, {0x04}); }, err::kBadTableHeader},
      {"version byte 0x00", [](Bytes& t) { put(t, dbf::kVersionOffset, {0x00}); }, err::kBadTableHeader},
      {"version 0x83 without its memo file", [](Bytes& t) { put(t, dbf::kVersionOffset, {0x83}); },
       dos::kFileNotFound},
      {"record length 0", [](Bytes& t) { put_u16(t, dbf::kRecordLengthOffset, 0); }, err::kBadRecordLength},
      {"record length 16379", [](Bytes& t) { put_u16(t, dbf::kRecordLengthOffset, 16379); },
       err::kBadRecordLength},
      {"record length 65535", [](Bytes& t) { put_u16(t, dbf::kRecordLengthOffset, 65535); },
       err::kBadRecordLength},
      {"record length one short of the fields",
       [](Bytes& t) {
         // The length is the deletion flag plus the field widths, 199 with the extra field, so 198
         // leaves the last field one byte short.
         put_u16(t, dbf::kRecordLengthOffset, static_cast<std::uint16_t>(record_length(t) - 1));
       },
       err::kBadTableHeader},
      {"header length 0", [](Bytes& t) { put_u16(t, dbf::kHeaderLengthOffset, 0); }, err::kBadTableHeader},
      {"header length 31", [](Bytes& t) { put_u16(t, dbf::kHeaderLengthOffset, 31); }, err::kBadTableHeader},
      {"header length past the end of the file",
       [](Bytes& t) { put_u16(t, dbf::kHeaderLengthOffset, 65535); }, err::kBadTableHeader},
      {"descriptors cut off by the end of the file",
       [](Bytes& t) { t.resize(dbf::kHeaderSize + 2 * dbf::kDescriptorSize + 7); }, err::kBadTableHeader},
      {"a file of 31 bytes", [](Bytes& t) { t.resize(dbf::kHeaderSize - 1); }, err::kTableTooShort},
      {"an empty file", [](Bytes& t) { t.clear(); }, err::kTableTooShort},
      // The descriptors.
      {"a header length cutting the number descriptor off",
       [](Bytes& t) {
         // Number is the sixth descriptor, at 32 + 5 * 32 = 192, so the header now ends at 212,
         // inside it. The file keeps all its bytes; only the stated length excludes the field.
         put_u16(t, dbf::kHeaderLengthOffset, static_cast<std::uint16_t>(descriptor_of(t, "number") + 20));
       },
       err::kFieldMissing},
      {"a digit after the number field's name",
       [](Bytes& t) { put_name(t, descriptor_of(t, "number"), "number1"); }, err::kFieldMissing},
      {"the number field's name cut short",
       [](Bytes& t) { put_name(t, descriptor_of(t, "number"), "numbe"); }, err::kFieldMissing},
      {"the number field's name without a NUL",
       [](Bytes& t) { put_name(t, descriptor_of(t, "number"), "numberXYZWV"); }, err::kFieldMissing},
      {"every name byte set",
       [](Bytes& t) {
         const std::size_t n = descriptor_count(t);
         for (std::size_t d = 0; d < n; ++d) {
           // Types and widths stay valid, so the names alone make the fields impossible to find.
           put(t, dbf::kHeaderSize + d * dbf::kDescriptorSize, Bytes(dbf::kDescriptorNameSize, 0xFF));
         }
       },
       err::kFieldMissing},
      {"the number field 9 wide",
       [](Bytes& t) { put(t, descriptor_of(t, "number") + dbf::kDescriptorLengthOffset, {9}); },
       err::kFieldWidthMismatch},
      {"the number field 0 wide",
       [](Bytes& t) { put(t, descriptor_of(t, "number") + dbf::kDescriptorLengthOffset, {0}); },
       err::kFieldWidthMismatch},
      {"a terminator in place of the number descriptor",
       [](Bytes& t) { put(t, descriptor_of(t, "number"), {dbf::kDescriptorTerminator}); },
       err::kFieldMissing},
      {"the field before number longer than the record",
       [](Bytes& t) {
         // One descriptor back is the extra field. Its width goes from 10 to 250, which brings the
         // fields and the flag to 439 bytes against a stated record length of 199.
         put(t, descriptor_of(t, "number") - dbf::kDescriptorSize + dbf::kDescriptorLengthOffset, {250});
       },
       err::kBadTableHeader},
  };
  return damages;
}

bool damage_table_file(const std::string& path, const HeaderDamage& damage) {
  // Kept unchanged for the comparison at the end.
  const Bytes sound = read_file(path);
  Bytes table = sound;
  // If the edit throws, the write below is not reached and the file on disk stays as it was.
  damage.damage(table);
  write_file(path, table);
  // Without this answer, an edit that did nothing would leave a test running on a sound table, and
  // a case that expects kOpens would pass for the wrong reason.
  return table != sound;
}

}  // namespace tamsk::testing
