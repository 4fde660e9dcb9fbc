// Times the parts of one table's check in-process, run as the program runs
// them on a Velmor directory: the table's open, the index build's parts
// (collect, sort, runs, tree write), the index's open, the scan, with
// --repair the renumbering (the table's repair answered yes: each run works
// on a fresh copy of the directory, made before its clock starts), the close
// and the erase of the temporary index file.
//   phase_bench DIR [--table address|group] [--runs N] [--pool MIB] [--repair yes]
// Prints the median of each part over the runs, in milliseconds, and the
// per-row cost of the whole. The program's lines go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/locate.h"
#include "app/main_sequence.h"
#include "app/repair.h"
#include "app/scan.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Part { kOpen, kCollect, kSort, kRuns, kTreeWrite, kOpenIndex, kScan, kRepair, kClose, kErase, kParts };
constexpr const char* kPartNames[kParts] = {"open", "collect", "sort",   "runs",  "tree write", "index open",
                                            "scan", "repair",  "close",  "erase"};

double part_ms[kParts];
Clock::time_point last_mark;

void note(Part part) {
  const Clock::time_point now = Clock::now();
  part_ms[part] += std::chrono::duration<double, std::milli>(now - last_mark).count();
  last_mark = now;
}

void on_build_phase(tamsk::BuildPhase phase) {
  switch (phase) {
    case tamsk::BuildPhase::kCollect: note(kCollect); break;
    case tamsk::BuildPhase::kSort: note(kSort); break;
    case tamsk::BuildPhase::kRuns: note(kRuns); break;
    case tamsk::BuildPhase::kTreeWrite: note(kTreeWrite); break;
  }
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "phase_bench: %s\nusage: phase_bench DIR [--table address|group] [--runs N] [--pool MIB] [--repair yes]\n",
               why);
  std::exit(2);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no directory given");
  const std::string directory = argv[1];
  bool group = false;
  bool repair = false;
  int runs = 5;
  std::size_t pool_mib = tamsk::MemoryPool::kDefaultCapacity >> 20;
  for (int at = 2; at < argc; ++at) {
    const std::string_view option = argv[at];
    if (at + 1 >= argc) usage("an option lacks its value");
    const std::string_view value = argv[++at];
    if (option == "--table") {
      if (value != "address" && value != "group") usage("--table takes address or group");
      group = value == "group";
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[at]));
    } else if (option == "--repair") {
      repair = value == "yes";
    } else if (option == "--pool") {
      pool_mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[at])));
    } else {
      usage("unknown option");
    }
  }
  // A repair works on a copy, made afresh for every run.
  const std::filesystem::path source = std::filesystem::absolute(directory);
  const std::filesystem::path work = source.string() + ".phase-work";
  if (repair) {
    std::filesystem::remove_all(work);
    std::filesystem::copy(source, work, std::filesystem::copy_options::recursive);
  }
  if (chdir((repair ? work : source).c_str()) != 0) usage("cannot enter the directory");
  // The figures go to the standard output as it was; the scan's lines to /dev/null.
  const int report = dup(STDOUT_FILENO);
  const int null_output = open("/dev/null", O_WRONLY);
  if (report < 0 || null_output < 0 || dup2(null_output, STDOUT_FILENO) < 0) usage("cannot set up the output");

  tamsk::install_platform();
  tamsk::TableDef& table = group ? tamsk::group_table() : tamsk::address_table();
  tamsk::IndexDef& index = group ? tamsk::group_index() : tamsk::address_index();
  const char* index_file = group ? "temp0001.fdx" : "temp0000.fdx";
  std::string path;
  if (!tamsk::locate_database(group ? "group.dbf" : "address.dbf", path) ||
      !tamsk::locate_database("config.dbf", tamsk::run_paths().config_path)) {
    usage("no table in the directory");
  }

  std::vector<double> figures[kParts];
  std::vector<double> totals;
  std::uint32_t rows = 0;
  tamsk::set_build_phase_mark(on_build_phase);
  for (int run = 0; run < runs; ++run) {
    if (repair && run > 0) {
      for (const auto& entry : std::filesystem::directory_iterator(source)) {
        std::filesystem::copy_file(entry.path(), work / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    std::fill(part_ms, part_ms + kParts, 0.0);
    tamsk::reset_process_state(pool_mib << 20);
    const Clock::time_point start = Clock::now();
    last_mark = start;
    try {
      tamsk::set_table_file(table, path);
      tamsk::open_table(table);
      rows = tamsk::record_count(table);
      note(kOpen);
      tamsk::set_index_file(index, index_file);
      tamsk::build_index(table, index, 0);
      tamsk::open_index(table, index);
      tamsk::go_top(table);
      note(kOpenIndex);
      const std::uint32_t rows_to_renumber =
          group ? tamsk::scan_group_duplicates() : tamsk::scan_address_duplicates();
      note(kScan);
      if (repair && rows_to_renumber > 0) {
        if (group) {
          tamsk::renumber_groups(rows_to_renumber);
        } else {
          tamsk::renumber_addresses(rows_to_renumber);
        }
        note(kRepair);
      }
      tamsk::close_table(table);
      note(kClose);
      tamsk::platform().files->erase(index_file);
      note(kErase);
    } catch (const tamsk::RunTimeError& error) {
      dprintf(report, "phase_bench: run-time error %d\n", error.number);
      return 1;
    }
    totals.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    for (int part = 0; part < kParts; ++part) figures[part].push_back(part_ms[part]);
  }

  dprintf(report, "%s, %s table%s, %u rows, %zu MiB pool; medians of %d runs in ms\n", directory.c_str(),
          group ? "group" : "address", repair ? " repaired" : "", rows, pool_mib, runs);
  for (int part = 0; part < kParts; ++part) {
    dprintf(report, "  %-11s %9.2f\n", kPartNames[part], median(figures[part]));
  }
  const double total = median(totals);
  dprintf(report, "  %-11s %9.2f  (%.3f us a row)\n", "total", total, rows ? total * 1000 / rows : 0.0);
  return 0;
}
