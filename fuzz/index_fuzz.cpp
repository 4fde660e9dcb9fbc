// Opens an index file made of arbitrary bytes over a small, sound address
// table, walks it forward and backward, positions by record number, moves one
// row's entry by renumbering it, and closes it, as the program would. A
// numbered report ends the input; a crash, a read outside a buffer, or a walk
// that never ends (the fuzzer's time limit) is a finding. Afterwards the
// table file may differ only in the renumbered row's number field and the
// date of the last update.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_process.h"
#include "fuzz/fuzz_tables.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::fuzzing {
namespace {

constexpr int kMaxWalk = 2000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void walk() {
  TableDef& t = address_table();
  set_table_file(t, "address.dbf");
  open_table(t);
  set_index_file(address_index(), "temp0000.fdx");
  open_index(t, address_index());
  const std::uint32_t count = record_count(t);
  int steps = 0;
  for (go_top(t); !at_end(t) && steps < kMaxWalk; skip_records(t, 1), ++steps) {
    if (record_number(t) < 1 || record_number(t) > count) fail("a walk outside the records");
    read_fields({&address_number()});
  }
  // Backward from the end position until the first entry stops the walk.
  go_to_record(t, std::int64_t{count} + 1);
  std::uint32_t last = 0;
  for (steps = 0; steps < kMaxWalk; ++steps) {
    skip_records(t, -1);
    if (at_end(t) || record_number(t) == last) break;
    last = record_number(t);
    read_fields({&address_number()});
  }
  // Renumber record 2 as the repair does, then walk on from record 1.
  go_to_record(t, 2);
  read_fields({&address_number()});
  prepare_change(t);
  address_number().number = 777;
  write_field(address_number());
  go_to_record(t, 1);
  steps = 0;
  for (skip_records(t, 1); !at_end(t) && steps < kMaxWalk; skip_records(t, 1), ++steps) {
    read_fields({&address_number()});
  }
  close_table(t);
}

}  // namespace
}  // namespace tamsk::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsk;
  using namespace tamsk::fuzzing;
  InputScope scope;
  const std::vector<std::uint8_t> table = fuzz_address_table();
  write_input_file("address.dbf", table.data(), table.size());
  write_input_file("temp0000.fdx", data, size);
  run_as_program(walk);
  const std::vector<std::uint8_t> after = testing::read_file("address.dbf");
  if (after.size() != table.size()) fail("the table changed its size");
  using testing::kAddressHeaderLength, testing::kAddressRecordLength, testing::kAddressNumberOffset;
  const std::size_t number_begin =
      testing::field_at(kAddressHeaderLength, kAddressRecordLength, 2, kAddressNumberOffset);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (after[i] == table[i] || (i >= 1 && i <= 3)) continue;
    if (i >= number_begin && i < number_begin + 8) continue;
    fail("a table byte changed outside the renumbered field");
  }
  return 0;
}
