// Micro benchmarks of the inner parts of the duplicate scan: number parsing
// (the program's and the reference's), the reference's std::sort of (number,
// record number) pairs beside the index build's radix sort of packed pairs,
// the table walk in record order, the index build (in memory, and through
// sorted runs with a small pool), and the scan's walk in key order; and the
// plan of a renumbered row's write in pieces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/reference_scan.h"
#include "bench/velmor_generator.h"
#include "console/memory_pool.h"
#include "console/process_state.h"
#include "index/index_build.h"
#include "index/index_sort.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/field_values.h"
#include "table/table.h"
#include "table/torn_write.h"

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
  install_platform();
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

// The index build's sort: the keys of the generated table in record order,
// sorted into packed (key, record number) pairs with the radix sort.
void BM_SortPackedPairs(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t>& table = address_table_bytes(rows);
  std::vector<std::int32_t> collected;
  for (std::uint32_t r = 0; r < rows; ++r) {
    collected.push_back(parse_field_number(
        table.data() + kHeaderLength + std::size_t{r} * kAddressRecordLength + kNumberOffset, 8));
  }
  std::vector<std::uint64_t> other(rows + 1);
  std::vector<std::uint64_t> scratch(rows + 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(other.data(), collected.data(), collected.size() * sizeof(std::int32_t));
    state.ResumeTiming();
    benchmark::DoNotOptimize(sort_collected_keys(reinterpret_cast<const std::int32_t*>(other.data()), rows, 1, true,
                                                 scratch.data(), other.data()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_SortPackedPairs)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A generated Velmor directory as the current directory, with the Linux
// platform and a fresh process state (a pool of `pool` bytes).
class BenchDirectory {
 public:
  BenchDirectory(const char* name, std::uint32_t rows, std::size_t pool = MemoryPool::kDefaultCapacity)
      : directory_(fs::temp_directory_path() / name), previous_(fs::current_path()) {
    VelmorShape shape;
    shape.address = {rows, 0.0, 0.01, {}};
    shape.group = {0, 0.0, 0.0, {}};
    generate_velmor_directory(directory_, shape);
    fs::current_path(directory_);
    install_platform();
    reset_process_state(pool);
    reset_declarations();
    set_table_file(address_table(), "address.dbf");
    set_index_file(address_index(), "temp0000.fdx");
  }
  ~BenchDirectory() {
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;

 private:
  fs::path directory_;
  fs::path previous_;
};

// build_index over the address table as the main sequence runs it: open,
// build, close. Argument 2 is the pool in MiB (64 holds a million rows in
// memory; 4 makes the build go through sorted runs).
void BM_BuildIndex(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  BenchDirectory directory("tamsk-micro-bench-build", rows, std::size_t(state.range(1)) << 20);
  for (auto _ : state) {
    open_table(address_table());
    build_index(address_table(), address_index(), 0);
    close_table(address_table());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_BuildIndex)->Args({100000, 64})->Args({1000000, 64})->Args({1000000, 4})->Unit(benchmark::kMillisecond);

// The scan's walk in key order on a table without duplicates, built and
// opened once: per row the remembered row's number and name are read, one
// skip reads the next number, then go_to_record back and one skip on.
void BM_WalkInKeyOrder(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  BenchDirectory directory("tamsk-micro-bench-key-walk", rows);
  TableDef& table = address_table();
  FieldDef& number = address_number();
  FieldDef& name = address_user_name();
  open_table(table);
  build_index(table, address_index(), 0);
  open_index(table, address_index());
  for (auto _ : state) {
    std::int64_t sum = 0;
    go_top(table);
    while (!at_end(table)) {
      const std::uint32_t remembered = record_number(table);
      read_fields({&number, &name});
      sum += number.number + static_cast<std::int64_t>(name.text.size());
      skip_records(table, 1);
      if (!at_end(table)) read_fields({&number});
      go_to_record(table, remembered);
      skip_records(table, 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  close_table(table);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_WalkInKeyOrder)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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

// The plan of a renumbered row's write, as the repair of 1,000,000 rows
// makes it 10,000 times: "    4990" becoming "  100501" below the counter
// 1010001, within a page (two pieces, the low digits first) and across a
// page boundary after the field's fifth byte (two pieces with a sync).
void BM_PlanRecordWrite(benchmark::State& state) {
  constexpr std::uint32_t kLength = 189;
  constexpr std::uint32_t kField = 181;
  std::vector<std::uint8_t> before(kLength, 'x');
  std::vector<std::uint8_t> after(kLength, 'x');
  std::memcpy(before.data() + kField, "    4990", 8);
  std::memcpy(after.data() + kField, "  100501", 8);
  const std::uint64_t place = state.range(0) != 0 ? 4096 * 64 - kField - 5 : 4096 * 64 + 100;
  for (auto _ : state) {
    std::vector<RecordPiece> pieces =
        plan_record_write(before.data(), after.data(), kLength, place, kField, 8, 1010001);
    benchmark::DoNotOptimize(pieces.data());
  }
}
BENCHMARK(BM_PlanRecordWrite)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tamsk::bench


BENCHMARK_MAIN();
