// The benchmarks' reference for the duplicate scan: every `number` of a table
// read once in large reads, the (number, record number) pairs sorted with
// std::sort, and every pair of rows that share a number reported in that
// order. Reads the tables that velmor_generator.h writes (or any dBASE III
// table with the named fields).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsk::bench {

struct NumberedRow {
  std::int32_t number;
  std::uint32_t record;  // counts from 1
};

// A numeric field's value: leading blanks skipped, an optional sign, decimal
// digits up to the first other byte, kept modulo 2^32; no digits give 0.
std::int32_t parse_number(const std::uint8_t* field, std::size_t width);

// One table file opened for reading, its header decoded.
// Throws std::runtime_error when the file cannot be read or its header does
// not hold what is asked.
class TableFile {
 public:
  explicit TableFile(const std::filesystem::path& path);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  struct FieldPlace {
    std::size_t offset;  // within the record, the deletion flag at 0
    std::size_t width;
  };
  // The field named `name` (letter case ignored).
  FieldPlace field(std::string_view name) const;

  std::uint32_t record_count() const { return record_count_; }

  // Every record's number in record order; records past the end of the file
  // read as 0.
  std::vector<NumberedRow> read_numbers(FieldPlace number) const;

  // The field's text as stored, up to a NUL; blank past the end of the file.
  std::string read_text(std::uint32_t record, FieldPlace text) const;

 private:
  std::filesystem::path path_;
  std::FILE* file_;
  std::uint32_t record_count_ = 0;
  std::uint16_t header_length_ = 0;
  std::uint16_t record_length_ = 0;
  std::vector<std::uint8_t> descriptors_;
};

// Sorts by number, then record number.
void sort_rows(std::vector<NumberedRow>& rows);

// Trailing blanks removed, then leading blanks and TABs.
std::string trim_blanks(std::string_view text);

// Appends, for every pair of sorted rows that share a number (in a run of
// k rows all k(k-1)/2 pairs, earlier row first), a line of `prefix`,
// "Duplicate: ", both names trimmed and ", " between them, ended by "\n".
// Returns the number of pairs. REQUIRES: rows sorted by sort_rows.
std::size_t report_duplicates(const std::vector<NumberedRow>& rows, const TableFile& table,
                              TableFile::FieldPlace name, std::string_view prefix,
                              std::string& out);

}  // namespace tamsk::bench
