// The floor of the index build, part by part: plain code that makes the same
// index file from the same table, with no table layer, memory pool or
// platform layer between it and the system, and the writes the program's
// own file keeps (every page written once with a call of its own, page 0
// twice). phase_bench prints each part of the program's build beside it.
//
//   read        the table read once in 128 KiB reads into one buffer and
//               nothing else: what `cat` does with a file
//   collect     the same reads, each record's number parsed as the program
//               parses it (parse_field_numbers) and packed with its record
//               number into fresh memory, the end pair last
//   sort        a radix sort of the packed pairs by key, a byte a pass, over
//               the bytes in which keys differ, through fresh memory
//   tree write  the tree's pages encoded and each written with one call, in
//               the order the program writes them, page 0 twice; the close
//   erase       the file unlinked
//
// It holds every pair in memory at once (16 bytes a row), so it never needs
// sorted runs: the program's runs are the price of its fixed pool.
#pragma once

#include <cstdint>
#include <string>

namespace tamsk::bench {

struct LeanBuildFigures {
  double read_ms = 0;
  double collect_ms = 0;
  double sort_ms = 0;
  double tree_write_ms = 0;
  double erase_ms = 0;
  std::uint32_t rows = 0;
  // The index file held the same bytes as the file named `compare_with`.
  bool same_bytes = false;
};

// Builds the index of the table file `table_path` on its number field (at
// `number_offset` in each record, `number_width` characters) into a new file
// `index_path`, compares it with `compare_with` and erases it. Ends the
// process with a message on a file it cannot read or write.
LeanBuildFigures lean_build(const std::string& table_path, int number_offset, int number_width,
                            const std::string& index_path, const std::string& compare_with);

}  // namespace tamsk::bench
