// Writes Velmor directories of any size for the benchmarks: address.dbf,
// group.dbf and a one-record config.dbf, filled deterministically from a seed.
// Its counterpart on the reading side is reference_scan.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamsk::bench {

// What one numbered table (address or group) holds.
struct TableShape {
  std::uint32_t rows = 0;
  // Fraction of rows that are given the number of another row. The numbers
  // start as a shuffled run of consecutive values; exactly
  // round(rows * duplicate_rate) rows then take the number of a row that keeps
  // its own, so the table holds rows - that many distinct numbers.
  // REQUIRES: 0 <= duplicate_rate < 1.
  double duplicate_rate = 0.0;
  // Fraction of rows, exactly round(rows * deleted_rate), flagged "*".
  // REQUIRES: 0 <= deleted_rate <= 1.
  double deleted_rate = 0.0;
  // The highest number before duplicates are made: the numbers are the run
  // highest - rows + 1 .. highest. Without it, 1 .. rows.
  // REQUIRES: rows <= highest <= 99999999.
  std::optional<std::uint32_t> highest;
};

struct VelmorShape {
  TableShape address;
  TableShape group;
  std::uint64_t seed = 1;
};

// What was written, for the caller's summary and for checks.
struct TableSummary {
  std::uint32_t rows = 0;
  std::uint32_t duplicate_rows = 0;  // rows - distinct numbers
  std::uint32_t deleted_rows = 0;
  std::int32_t highest_number = 0;   // highest number stored (0 for no rows)
};

struct VelmorSummary {
  TableSummary address;
  TableSummary group;
};

// Record lengths of the three tables as written, deletion flag included.
inline constexpr std::uint16_t kAddressRecordLength = 189;
inline constexpr std::uint16_t kGroupRecordLength = 29;
inline constexpr std::uint16_t kConfigRecordLength = 482;

// Creates `directory` if needed and writes the three tables into it,
// replacing files of those names. The same shape and seed give the same bytes.
// config.dbf holds laddr and lgroup one above each table's highest number
// (99999999 at most).
// Throws std::invalid_argument for a shape outside its REQUIRES and
// std::runtime_error when a file cannot be written.
VelmorSummary generate_velmor_directory(const std::filesystem::path& directory,
                                        const VelmorShape& shape);

}  // namespace tamsk::bench
