/*
 * Builds a fixed address table as bytes in memory; callers write the file.
 */
#include "fuzz/fuzz_tables.h"

#include "tests/support/dbf_writer.h"

namespace tamsk::fuzzing {

std::vector<std::uint8_t> fuzz_address_table() {
  using namespace tamsk::testing;
  // Three rows share 5, and 2147483647 is the largest signed 32-bit value.
  return dbf_bytes(address_layout(),
                   {address_row("A", 5), address_row("B", 5), address_row("C", 7),
                    address_row("D", -1, true), address_row("E", 0), address_row("F", 5),
                    address_row("G", 2147483647)});
}

}  // namespace tamsk::fuzzing
