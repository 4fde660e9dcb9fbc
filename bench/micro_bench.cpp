// Micro benchmarks of the inner parts of the duplicate scan: number parsing
// (the program's and the reference's), the reference's std::sort of (number,
// record number) pairs, and the table walk in record order through the table
// layer. The index build and the walk in key order are still to come; see
// bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/reference_scan.h"
#include "bench/velmor_generator.h"
#include "console/process_state.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/field_values.h"
#include "table/table.h"

namespace tamsk::bench {
namespace {

namespace fs = std::filesystem;

// A generated address.dbf of `rows` rows, read into memory once per size.
const std::vector<std::uint8_t>& address_table_bytes(std::uint32_t rows) {
  static std::uint32_t cached_rows = 0;
  static std::vector<std::uint8_t> bytes;
  if (cached_rows != rows) {
    const fs::path directory = fs::temp_directory_path() / "tamsk-micro-bench";
    VelmorShape shape;
    shape.address = {rows, 0.0, 0.0, {}};
    shape.group = {0, 0.0, 0.0, {}};
    generate_velmor_directory(directory, shape);
    std::ifstream in(directory / "address.dbf", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove_all(directory);
    cached_rows = rows;
  }
  return bytes;
}

constexpr std::size_t kHeaderLength = 193;
constexpr std::size_t kNumberOffset = 181;

void BM_ParseNumbers(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t>& table = address_table_bytes(rows);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      sum += parse_number(table.data() + kHeaderLength + std::size_t{r} * kAddressRecordLength + kNumberOffset, 8);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_ParseNumbers)->Arg(100000)->Arg(1000000);

void BM_ParseFieldNumbers(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t>& table = address_table_bytes(rows);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      sum += parse_field_number(table.data() + kHeaderLength + std::size_t{r} * kAddressRecordLength + kNumberOffset, 8);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_ParseFieldNumbers)->Arg(100000)->Arg(1000000);

void BM_SortPairs(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t>& table = address_table_bytes(rows);
  std::vector<NumberedRow> unsorted;
  for (std::uint32_t r = 0; r < rows; ++r) {
    unsorted.push_back({parse_number(table.data() + kHeaderLength + std::size_t{r} * kAddressRecordLength + kNumberOffset, 8), r + 1});
  }
  std::vector<NumberedRow> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = unsorted;
    state.ResumeTiming();
    sort_rows(work);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_SortPairs)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Opens the generated address.dbf through the table layer and reads every
// record's number in record order (group mode), as the index build walks it.
void BM_WalkInRecordOrder(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const fs::path directory = fs::temp_directory_path() / "tamsk-micro-bench-walk";
  VelmorShape shape;
  shape.address = {rows, 0.0, 0.01, {}};
  shape.group = {0, 0.0, 0.0, {}};
  generate_velmor_directory(directory, shape);
  const fs::path previous = fs::current_path();
  fs::current_path(directory);
  install_linux_platform();
  reset_process_state();
  reset_declarations();
  TableDef& table = address_table();
  FieldDef& number = address_number();
  for (auto _ : state) {
    set_table_file(table, "address.dbf");
    open_table(table);
    std::int64_t sum = 0;
    for (go_top(table); !at_end(table); skip_records(table, 1)) {
      read_fields({&number});
      sum += number.number;
    }
    close_table(table);
    benchmark::DoNotOptimize(sum);
  }
  fs::current_path(previous);
  fs::remove_all(directory);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_WalkInRecordOrder)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_GenerateAddressTable(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const fs::path directory = fs::temp_directory_path() / "tamsk-micro-bench-generate";
  VelmorShape shape;
  shape.address = {rows, 0.001, 0.01, {}};
  shape.group = {0, 0.0, 0.0, {}};
  for (auto _ : state) generate_velmor_directory(directory, shape);
  fs::remove_all(directory);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * kAddressRecordLength);
}
BENCHMARK(BM_GenerateAddressTable)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsk::bench

BENCHMARK_MAIN();
