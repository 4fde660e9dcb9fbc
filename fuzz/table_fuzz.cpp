// Opens a table from arbitrary bytes, walks it both ways, reads its declared
// fields, writes one numeric field and closes it, as the program would, with
// an optional file-call fault. Afterwards the file may differ from the input
// only where the run was allowed to write: the date bytes, the written field,
// and records that the record count promises beyond a short file (written as
// blanks by the group write-back, or skipped over by the write of a later
// group). A table whose open failed is unchanged.
//
// The input is the table file itself. Header bytes the table layer never
// reads choose the rest of the run:
//   byte 12  bit 0: a memo file exists beside a table with version 0x83
//   byte 13  0: no fault; otherwise file call number byte13 % 40 fails
//   byte 14  the declaration: 0 address, 1 group, 2 config (mod 3)
//   byte 15  bit 0: the number written is taken modulo 10^8 (so it fits)
//   bytes 16..19  the number written (little-endian)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/process_state.h"
#include "fuzz/fuzz_process.h"
#include "table/coding.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::fuzzing {
namespace {

constexpr int kMaxWalk = 300;
constexpr int kFaultCodes[] = {2, 5, 6, 29, 30, 31, 32};

struct Layout {
  TableDef& table;
  FieldDef& number;
  FieldDef& text;
  const char* file;
};

Layout layout_of(std::uint8_t choice) {
  switch (choice % 3) {
    case 0: return {address_table(), address_number(), address_user_name(), "address.dbf"};
    case 1: return {group_table(), group_number(), group_name(), "group.dbf"};
    default: return {config_table(), config_laddr(), *find_declared_field(config_table(), "init1"),
                     "config.dbf"};
  }
}

[[noreturn]] void fail(const char* what, std::uint64_t offset) {
  std::fprintf(stderr, "%s at offset %llu\n", what, static_cast<unsigned long long>(offset));
  std::abort();
}

void check_values(const Layout& layout) {
  if (layout.text.text.size() > static_cast<std::size_t>(layout.text.width)) {
    fail("a text value longer than its field", 0);
  }
}

// What the run did, for the check of the file afterwards.
struct RunFacts {
  bool opened = false;
  std::uint32_t written_record = 0;  // 0 when no field was written
  int field_offset = 0;
  int field_width = 0;
};

void walk(const Layout& layout, RunFacts& facts, std::int32_t value) {
  TableDef& t = layout.table;
  open_table(t);
  if (t.table == nullptr) return;  // the quiet failure
  facts.opened = true;
  const std::uint32_t count = record_count(t);
  int steps = 0;
  for (go_top(t); !at_end(t) && steps < kMaxWalk; skip_records(t, 1), ++steps) {
    read_fields({&layout.number, &layout.text});
    check_values(layout);
  }
  for (int back = 0; back < 3; ++back) {
    skip_records(t, -1);
    read_fields({&layout.number, &layout.text});
    check_values(layout);
  }
  go_to_record(t, std::int64_t{count} + 1);
  read_fields({&layout.number, &layout.text});
  if (layout.number.number != 0 || !layout.text.text.empty()) fail("values at the end position", 0);
  if (count > 0) {
    go_to_record(t, count);
    read_fields({&layout.number});
    const std::uint32_t target = count < 3 ? count : 3;
    go_to_record(t, target);
    read_fields({&layout.number});
    prepare_change(t);
    facts.written_record = target;
    facts.field_offset = layout.number.offset;
    facts.field_width = layout.number.width;
    layout.number.number = value;
    write_field(layout.number);
  }
  close_table(t);
}

// The file after the run against the input: every difference must lie where
// the run may write.
void check_file(const std::uint8_t* input, std::size_t size, const char* name,
                const RunFacts& facts) {
  const std::vector<std::uint8_t> after = testing::read_file(name);
  if (!facts.opened) {
    if (after.size() != size) fail("a table that did not open changed its size", after.size());
    for (std::size_t i = 0; i < size; ++i) {
      if (after[i] != input[i]) fail("a table that did not open was written", i);
    }
    return;
  }
  const std::uint64_t header_length = decode_u16(input + 8);
  const std::uint64_t record_length = decode_u16(input + 10);
  const std::uint64_t count = decode_u32(input + 4);
  const std::uint64_t records_end = header_length + count * record_length;
  // Bytes from the first record the input does not hold whole.
  const std::uint64_t whole =
      size > header_length ? (size - header_length) / record_length : 0;
  const std::uint64_t first_incomplete = header_length + whole * record_length;
  std::uint64_t field_begin = 0;
  std::uint64_t field_end = 0;
  if (facts.written_record != 0) {
    field_begin = header_length + (facts.written_record - 1) * record_length +
                  static_cast<std::uint64_t>(facts.field_offset);
    field_end = field_begin + static_cast<std::uint64_t>(facts.field_width);
  }
  if (after.size() < size) fail("the file shrank", after.size());
  if (after.size() > size && after.size() > records_end) fail("a write past the last record", after.size());
  for (std::uint64_t i = 0; i < after.size(); ++i) {
    const bool existed = i < size;
    if (existed && after[i] == input[i]) continue;
    if (i >= 1 && i <= 3) continue;                    // the date of the last update
    if (i >= field_begin && i < field_end) continue;   // the field that was written
    // A record the record count promises but the input did not hold whole:
    // written back as blanks, or left a hole (NUL bytes) by the write of a
    // later group.
    if (i >= first_incomplete && i < records_end && (after[i] == ' ' || (!existed && after[i] == 0))) {
      continue;
    }
    fail(existed ? "a byte changed outside the written field" : "a new byte that is no blank", i);
  }
}

}  // namespace
}  // namespace tamsk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsk;
  using namespace tamsk::fuzzing;
  InputScope scope;
  const std::uint8_t choice = size > 14 ? data[14] : 0;
  const Layout layout = layout_of(choice);
  write_input_file(layout.file, data, size);
  std::remove("address.dbt");
  std::remove("group.dbt");
  std::remove("config.dbt");
  if (size > 12 && (data[12] & 1) != 0) {
    std::string memo(layout.file);
    memo.replace(memo.size() - 3, 3, "dbt");
    write_input_file(memo.c_str(), data, 0);
  }
  if (size > 13 && data[13] != 0) {
    const int code = kFaultCodes[data[13] % (sizeof kFaultCodes / sizeof kFaultCodes[0])];
    input_files().fail_any_call(data[13] % 40 + 1, code);
  }
  std::int32_t value = 12345;
  if (size >= 20) {
    value = static_cast<std::int32_t>(decode_u32(data + 16));
    if ((data[15] & 1) != 0) value %= 100000000;
  }
  RunFacts facts;
  run_as_program([&] { walk(layout, facts, value); });
  check_file(data, size, layout.file, facts);
  return 0;
}
