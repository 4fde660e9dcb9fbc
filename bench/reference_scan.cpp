// The reference scan as a whole process: reference_scan DIR reports the rows
// of DIR/address.dbf and DIR/group.dbf that share a number.
#include <cstdio>
#include <exception>
#include <string>

#include "bench/reference_scan.h"

namespace {

// Sorting comes before the report because report_duplicates compares only neighbouring rows. The
// table stays open until the report is done, since names are read from it only for rows that share
// a number.
std::size_t scan(const std::string& path, const char* name_field, const char* prefix, std::string& out) {
  const tamsk::bench::TableFile table(path);
  std::vector<tamsk::bench::NumberedRow> rows = table.read_numbers(table.field("number"));
  tamsk::bench::sort_rows(rows);
  return tamsk::bench::report_duplicates(rows, table, table.field(name_field), prefix, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reference_scan DIR\n");
    return 2;
  }
  const std::string directory = argv[1];
  try {
    // Both scans append to one string that is written after the second succeeds, so an exception
    // from either table leaves standard output empty and gives exit code 1.
    std::string out;
    const std::size_t address_pairs = scan(directory + "/address.dbf", "user_name", "", out);
    const std::size_t group_pairs = scan(directory + "/group.dbf", "name", "\t", out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The counts go to standard error, so standard output holds the duplicate lines alone.
    std::fprintf(stderr, "reference_scan: %zu address pairs, %zu group pairs\n", address_pairs,
                 group_pairs);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "reference_scan: %s\n", failure.what());
    return 1;
  }
  return 0;
}
