// Times the parts of one table's check in-process, run as the program runs
// them on a Velmor directory: the table's open, the index build's parts
// (collect, sort, runs, tree write), the index's open, the scan, with
// --repair the renumbering (the table's repair answered yes: each run works
// on a fresh copy of the directory, made before its clock starts), the close
// and the erase of the temporary index file. Before each of these runs, a run
// of the lean walk (lean_walk.h): the same open and build, then the lean walk
// over the index file where the program's run has the scan; and a run of the
// lean build (lean_build.h), which makes the same index file by plain code.
//   phase_bench DIR [--table address|group] [--runs N] [--pool MIB] [--repair yes]
// Prints the median of each part over the runs, in milliseconds, and the
// per-row cost of the whole; then the scan against the lean walk: the median
// of each, the median and range of each scan's ratio to the lean walk just
// before it, whether the scan read and wrote the index file in the same
// calls as the lean walk, and whether both counted the same rows to
// renumber; then each part of the build against the lean build's (medians,
// and the median of each program run's part over the lean build's just
// before it) and whether every lean build made the program's bytes. The
// program's lines go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/locate.h"
#include "app/run_paths.h"
#include "app/repair.h"
#include "app/scan.h"
#include "bench/lean_build.h"
#include "bench/lean_walk.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Part {
  kOpen, kCollect, kSort, kRuns, kTreeWrite, kOpenIndex, kScan, kRepair, kClose, kErase, kLeanWalk, kParts
};
constexpr const char* kPartNames[kParts] = {"open", "collect", "sort",  "runs",  "tree write", "index open",
                                            "scan", "repair",  "close", "erase", "lean walk"};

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

// Passes every call on and, while `recording` is set, notes each read and
// write of the index file (every handle opened under its name): offset and
// length.
class IndexCallLog : public tamsk::Files {
 public:
  IndexCallLog(tamsk::Files& inner, std::string index_name) : inner_(inner), index_name_(std::move(index_name)) {}

  bool recording = false;
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;

  int open_exclusive(const std::string& path, tamsk::FileHandle* file) override {
    return inner_.open_exclusive(path, file);
  }
  int open_for_reading(const std::string& path, tamsk::FileHandle* file) override {
    return inner_.open_for_reading(path, file);
  }
  int create(const std::string& path, tamsk::FileHandle* file) override { return inner_.create(path, file); }
  int open_created(const std::string& path, tamsk::FileHandle* file) override {
    const int code = inner_.open_created(path, file);
    if (code == 0 && path == index_name_) index_file_ = *file;
    return code;
  }
  int create_nameless(tamsk::FileHandle* file) override { return inner_.create_nameless(file); }
  int make_private_directory(std::string* directory) override { return inner_.make_private_directory(directory); }
  void remove_private_directory() override { inner_.remove_private_directory(); }
  int read_at(tamsk::FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override {
    if (recording && file == index_file_) reads.emplace_back(offset, n);
    return inner_.read_at(file, offset, buffer, n, got);
  }
  int write_at(tamsk::FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override {
    if (recording && file == index_file_) writes.emplace_back(offset, n);
    return inner_.write_at(file, offset, buffer, n, written);
  }
  int begin_whole_write(tamsk::FileHandle file) override { return inner_.begin_whole_write(file); }
  void end_whole_write(tamsk::FileHandle file) override { inner_.end_whole_write(file); }
  int check_write_limit(tamsk::FileHandle file, std::uint64_t end) override {
    return inner_.check_write_limit(file, end);
  }
  int file_size(tamsk::FileHandle file, std::uint64_t* size) override { return inner_.file_size(file, size); }
  void release_range(tamsk::FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    inner_.release_range(file, offset, length);
  }
  int check_unchanged(tamsk::FileHandle file, const std::string& path) override {
    return inner_.check_unchanged(file, path);
  }
  int sync(tamsk::FileHandle file) override { return inner_.sync(file); }
  int sync_directory(const std::string& path) override { return inner_.sync_directory(path); }
  int close(tamsk::FileHandle file) override {
    if (file == index_file_) index_file_ = tamsk::kNoFile;
    return inner_.close(file);
  }
  int erase(const std::string& path) override { return inner_.erase(path); }
  bool regular_file_exists(const std::string& path) override { return inner_.regular_file_exists(path); }
  tamsk::Date today() override { return inner_.today(); }

 private:
  tamsk::Files& inner_;
  std::string index_name_;
  tamsk::FileHandle index_file_ = tamsk::kNoFile;
};

// The calls of one side: the index file's reads and writes, the rows to
// renumber it counted.
struct SideCalls {
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  std::uint32_t rows_to_renumber = 0;
};

// The lean walk over the index file, timed as its part, its calls noted.
SideCalls lean_walk_of(IndexCallLog& log, const char* index_file) {
  tamsk::FileHandle file = tamsk::kNoFile;
  if (tamsk::platform().files->open_created(index_file, &file) != 0) {
    std::fprintf(stderr, "phase_bench: cannot open %s for the lean walk\n", index_file);
    std::exit(1);
  }
  log.reads.clear();
  log.writes.clear();
  log.recording = true;
  last_mark = Clock::now();
  const tamsk::bench::LeanWalkResult walked = tamsk::bench::lean_walk(file);
  note(kLeanWalk);
  log.recording = false;
  return SideCalls{std::move(log.reads), std::move(log.writes), walked.repeats};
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

  IndexCallLog log(*tamsk::platform().files, index_file);
  tamsk::platform().files = &log;

  std::vector<double> figures[kParts];
  std::vector<double> totals;
  std::vector<double> lean_ms;
  std::vector<double> ratios;
  // The lean build's parts, and each program run's part over the lean
  // build's of its round.
  enum LeanPart { kLeanRead, kLeanCollect, kLeanSort, kLeanTreeWrite, kLeanErase, kLeanParts };
  std::vector<double> lean_build_ms[kLeanParts];
  std::vector<double> build_ratios[kLeanParts];
  tamsk::bench::LeanBuildFigures lean_build_run;
  int same_builds = 0;
  std::uint32_t rows = 0;
  // Program runs whose scan read (wrote) the index file in the same calls as
  // the lean walk of the run before, and counted the same rows to renumber.
  int same_reads = 0;
  int same_writes = 0;
  int same_count = 0;
  SideCalls scan;
  SideCalls lean;
  tamsk::set_build_phase_mark(on_build_phase);
  for (int run = 0; run < 3 * runs; ++run) {
    // Each round: the lean walk's run, which leaves its index file behind;
    // the lean build, which makes that file again and compares the two; the
    // program's run.
    if (run % 3 == 1) {
      const tamsk::FieldDef& key = *index.key_field;
      const std::string lean_file = "lean" + std::string(index_file);
      lean_build_run = tamsk::bench::lean_build(path, key.offset, key.width, lean_file, index_file);
      std::filesystem::remove(index_file);
      same_builds += lean_build_run.same_bytes;
      lean_build_ms[kLeanRead].push_back(lean_build_run.read_ms);
      lean_build_ms[kLeanCollect].push_back(lean_build_run.collect_ms);
      lean_build_ms[kLeanSort].push_back(lean_build_run.sort_ms);
      lean_build_ms[kLeanTreeWrite].push_back(lean_build_run.tree_write_ms);
      lean_build_ms[kLeanErase].push_back(lean_build_run.erase_ms);
      continue;
    }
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
    // Every other run is the lean walk's: the table's open and the build,
    // then the lean walk as the first reader of the file, as the scan is in
    // the program's runs (a later reader finds the file's pages in another
    // state of the system's cache, which costs more or less), then the
    // close and the erase. Only the lean walk's time counts.
    const bool lean_run = run % 3 == 0;
    try {
      tamsk::set_table_file(table, path);
      tamsk::open_table(table);
      rows = tamsk::record_count(table);
      note(kOpen);
      tamsk::set_index_file(index, index_file);
      tamsk::build_index(table, index, 0);
      if (lean_run) {
        lean = lean_walk_of(log, index_file);
        lean_ms.push_back(part_ms[kLeanWalk]);
        tamsk::close_table(table);
        continue;
      }
      log.reads.clear();
      log.writes.clear();
      log.recording = true;
      tamsk::open_index(table, index);
      tamsk::go_top(table);
      note(kOpenIndex);
      const std::uint32_t rows_to_renumber =
          group ? tamsk::scan_group_duplicates() : tamsk::scan_address_duplicates();
      note(kScan);
      log.recording = false;
      scan = SideCalls{std::move(log.reads), std::move(log.writes), rows_to_renumber};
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
    // Against the lean walk of the run just before: the machine's drift
    // between runs falls out of the ratio.
    ratios.push_back(part_ms[kScan] / std::max(lean_ms.back(), 1e-6));
    const auto over = [](double part, double lean_part) { return part / std::max(lean_part, 1e-6); };
    build_ratios[kLeanCollect].push_back(over(part_ms[kCollect], lean_build_run.collect_ms));
    build_ratios[kLeanSort].push_back(over(part_ms[kSort] + part_ms[kRuns], lean_build_run.sort_ms));
    build_ratios[kLeanTreeWrite].push_back(over(part_ms[kTreeWrite], lean_build_run.tree_write_ms));
    build_ratios[kLeanErase].push_back(over(part_ms[kErase], lean_build_run.erase_ms));
    same_reads += scan.reads == lean.reads;
    same_writes += scan.writes == lean.writes;
    same_count += scan.rows_to_renumber == lean.rows_to_renumber;
  }

  dprintf(report, "%s, %s table%s, %u rows, %zu MiB pool; medians of %d runs in ms\n", directory.c_str(),
          group ? "group" : "address", repair ? " repaired" : "", rows, pool_mib, runs);
  for (int part = 0; part < kLeanWalk; ++part) {
    dprintf(report, "  %-11s %9.2f\n", kPartNames[part], median(figures[part]));
  }
  const double total = median(totals);
  dprintf(report, "  %-11s %9.2f  (%.3f us a row)\n", "total", total, rows ? total * 1000 / rows : 0.0);
  dprintf(report, "  scan against its lean walk: %.2f ms / %.2f ms; each scan / the lean walk before it:"
          " median %.2f, %.2f to %.2f\n", median(figures[kScan]), median(lean_ms), median(ratios),
          *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  dprintf(report, "    index reads %s in %d of %d (%zu calls), index writes %s in %d (%zu calls),"
          " rows to renumber %s in %d (%u)\n", same_reads == runs ? "same" : "DIFFER", same_reads, runs,
          scan.reads.size(), same_writes == runs ? "same" : "DIFFER", same_writes, scan.writes.size(),
          same_count == runs ? "same" : "DIFFER", same_count, scan.rows_to_renumber);
  dprintf(report, "  the build against the lean build (lean_build.h), ms; program / lean: median of each run's part over"
          " the lean build's before it\n");
  dprintf(report, "    %-22s %9s %9s %9s\n", "part", "program", "lean", "ratio");
  struct BuildLine {
    const char* name;
    double program;
    LeanPart lean;
  };
  const BuildLine lines[] = {
      {"collect", median(figures[kCollect]), kLeanCollect},
      {"sort, with the runs", median(figures[kSort]) + median(figures[kRuns]), kLeanSort},
      {"tree write", median(figures[kTreeWrite]), kLeanTreeWrite},
      {"erase", median(figures[kErase]), kLeanErase},
  };
  for (const BuildLine& line : lines) {
    dprintf(report, "    %-22s %9.2f %9.2f %9.2f\n", line.name, line.program, median(lean_build_ms[line.lean]),
            median(build_ratios[line.lean]));
  }
  dprintf(report, "    %-22s %9s %9.2f\n", "the table read once", "", median(lean_build_ms[kLeanRead]));
  dprintf(report, "    lean index file %s as the program's in %d of %d\n", same_builds == runs ? "same" : "DIFFER",
          same_builds, runs);
  return 0;
}
