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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/locate.h"
#include "app/repair.h"
#include "app/scan.h"
#include "bench/lean_build.h"
#include "bench/lean_walk.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "index/build_phase.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/call_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using tamsk::testing::CallRecorder;

enum Part {
  kOpen, kCollect, kSort, kRuns, kTreeWrite, kOpenIndex, kScan, kRepair, kClose, kErase, kLeanWalk, kParts
};
constexpr const char* kPartNames[kParts] = {"open", "collect", "sort",  "runs",  "tree write", "index open",
                                            "scan", "repair",  "close", "erase", "lean walk"};

// The time of each part in the run under way, and when the last part ended.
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

// A run's figures, one a run, and their digest.
class Series {
 public:
  void add(double value) { values_.push_back(value); }
  double median() const {
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double least() const { return *std::min_element(values_.begin(), values_.end()); }
  double most() const { return *std::max_element(values_.begin(), values_.end()); }
  double last() const { return values_.back(); }

 private:
  std::vector<double> values_;
};

// `part` over `lean_part`, never over zero.
double over(double part, double lean_part) { return part / std::max(lean_part, 1e-6); }

struct Options {
  std::string directory;
  bool group = false;
  bool repair = false;
  int runs = 5;
  std::size_t pool_mib = tamsk::MemoryPool::kDefaultCapacity >> 20;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "phase_bench: %s\nusage: phase_bench DIR [--table address|group] [--runs N] [--pool MIB] [--repair yes]\n",
               why);
  std::exit(2);
}

Options options_of(int argc, char** argv) {
  if (argc < 2) usage("no directory given");
  Options options;
  options.directory = argv[1];
  for (int at = 2; at < argc; ++at) {
    const std::string_view option = argv[at];
    if (at + 1 >= argc) usage("an option lacks its value");
    const std::string_view value = argv[++at];
    if (option == "--table") {
      if (value != "address" && value != "group") usage("--table takes address or group");
      options.group = value == "group";
    } else if (option == "--runs") {
      options.runs = std::max(1, std::atoi(argv[at]));
    } else if (option == "--repair") {
      options.repair = value == "yes";
    } else if (option == "--pool") {
      options.pool_mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[at])));
    } else {
      usage("unknown option");
    }
  }
  return options;
}

// The index file's reads and writes among the recorded calls (offset and
// length), and the rows to renumber a side counted.
struct SideCalls {
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  std::uint32_t rows_to_renumber = 0;
};

SideCalls side_calls(const CallRecorder& recorder, std::uint32_t rows_to_renumber) {
  SideCalls side;
  side.rows_to_renumber = rows_to_renumber;
  for (const tamsk::testing::RecordedCall& call : recorder.calls()) {
    if (call.kind == tamsk::FileCall::kRead) side.reads.emplace_back(call.offset, call.bytes);
    if (call.kind == tamsk::FileCall::kWrite) side.writes.emplace_back(call.offset, call.bytes);
  }
  return side;
}

// One table's check, run again and again as the program runs it, beside
// the lean walk and the lean build, with every figure of every run.
class PhaseBench {
 public:
  explicit PhaseBench(const Options& options)
      : options_(options),
        table_(options.group ? tamsk::group_table() : tamsk::address_table()),
        index_(options.group ? tamsk::group_index() : tamsk::address_index()),
        index_file_(options.group ? "temp0001.fdx" : "temp0000.fdx") {}

  // Enters the directory (with --repair a copy of it, made afresh for every
  // run) and sends the program's lines to /dev/null; the figures go to the
  // standard output as it was.
  void enter_directory();
  // Installs the platform behind a recorder of the index file's calls and
  // finds the tables.
  void set_up();
  // Each round: the lean walk's run, which leaves its index file behind; the
  // lean build, which makes that file again and compares the two; the
  // program's run.
  void run_rounds() {
    tamsk::set_build_phase_mark(on_build_phase);
    for (int round = 0; round < options_.runs; ++round) {
      lean_walk_run(round);
      lean_build_run();
      program_run();
    }
  }
  void print_figures() const;
  int report() const { return report_; }

 private:
  // A repair's runs each start from the directory as it was.
  void fresh_copy() const;
  // Fresh process state, the clock started, the table opened and its index
  // built; returns when the clock started.
  Clock::time_point open_and_build();
  // The table's open and the build, then the lean walk as the first reader
  // of the file, as the scan is in the program's runs (a later reader finds
  // the file's pages in another state of the system's cache, which costs
  // more or less), then the close. Only the lean walk's time counts.
  void lean_walk_run(int round);
  void lean_build_run();
  void program_run();

  const Options& options_;
  tamsk::TableDef& table_;
  tamsk::IndexDef& index_;
  const char* index_file_;
  std::filesystem::path source_;
  std::filesystem::path work_;
  std::string table_path_;
  std::string config_path_;
  int report_ = -1;
  std::unique_ptr<CallRecorder> recorder_;
  std::uint32_t rows_ = 0;

  Series figures_[kParts];
  Series totals_;
  Series lean_ms_;
  // Each scan over the lean walk of the run just before: the machine's drift
  // between runs falls out of the ratio.
  Series ratios_;
  // The lean build's parts, and each program run's part over the lean
  // build's of its round.
  enum LeanPart { kLeanRead, kLeanCollect, kLeanSort, kLeanTreeWrite, kLeanErase, kLeanParts };
  Series lean_build_ms_[kLeanParts];
  Series build_ratios_[kLeanParts];
  tamsk::bench::LeanBuildFigures lean_build_;
  int same_builds_ = 0;
  // Program runs whose scan read (wrote) the index file in the same calls as
  // the lean walk of the run before, and counted the same rows to renumber.
  int same_reads_ = 0;
  int same_writes_ = 0;
  int same_count_ = 0;
  SideCalls scan_;
  SideCalls lean_;
};

void PhaseBench::enter_directory() {
  source_ = std::filesystem::absolute(options_.directory);
  work_ = source_.string() + ".phase-work";
  if (options_.repair) {
    std::filesystem::remove_all(work_);
    std::filesystem::copy(source_, work_, std::filesystem::copy_options::recursive);
  }
  if (chdir((options_.repair ? work_ : source_).c_str()) != 0) usage("cannot enter the directory");
  report_ = dup(STDOUT_FILENO);
  const int null_output = open("/dev/null", O_WRONLY);
  if (report_ < 0 || null_output < 0 || dup2(null_output, STDOUT_FILENO) < 0) usage("cannot set up the output");
}

void PhaseBench::set_up() {
  tamsk::install_platform();
  if (!tamsk::locate_database(options_.group ? "group.dbf" : "address.dbf", table_path_) ||
      !tamsk::locate_database("config.dbf", config_path_)) {
    usage("no table in the directory");
  }
  recorder_ = std::make_unique<CallRecorder>(*tamsk::platform().files);
  recorder_->set_recording(false);
  recorder_->record_only(index_file_);
  tamsk::platform().files = recorder_.get();
}

void PhaseBench::fresh_copy() const {
  for (const auto& entry : std::filesystem::directory_iterator(source_)) {
    std::filesystem::copy_file(entry.path(), work_ / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

Clock::time_point PhaseBench::open_and_build() {
  std::fill(part_ms, part_ms + kParts, 0.0);
  tamsk::reset_process_state(options_.pool_mib << 20);
  const Clock::time_point start = Clock::now();
  last_mark = start;
  tamsk::set_table_file(table_, table_path_);
  tamsk::open_table(table_);
  rows_ = tamsk::record_count(table_);
  note(kOpen);
  tamsk::set_index_file(index_, index_file_);
  tamsk::build_index(table_, index_, 0);
  return start;
}

void PhaseBench::lean_walk_run(int round) {
  if (options_.repair && round > 0) fresh_copy();
  open_and_build();
  recorder_->clear();
  tamsk::FileHandle file = tamsk::kNoFile;
  if (tamsk::platform().files->open_created(index_file_, &file) != 0) {
    std::fprintf(stderr, "phase_bench: cannot open %s for the lean walk\n", index_file_);
    std::exit(1);
  }
  recorder_->set_recording(true);
  last_mark = Clock::now();
  const tamsk::bench::LeanWalkResult walked = tamsk::bench::lean_walk(file);
  note(kLeanWalk);
  recorder_->set_recording(false);
  lean_ = side_calls(*recorder_, walked.repeats);
  lean_ms_.add(part_ms[kLeanWalk]);
  tamsk::close_table(table_);
}

void PhaseBench::lean_build_run() {
  const tamsk::FieldDef& key = *index_.key_field;
  lean_build_ = tamsk::bench::lean_build(table_path_, key.offset, key.width, "lean" + std::string(index_file_),
                                         index_file_);
  std::filesystem::remove(index_file_);
  same_builds_ += lean_build_.same_bytes;
  lean_build_ms_[kLeanRead].add(lean_build_.read_ms);
  lean_build_ms_[kLeanCollect].add(lean_build_.collect_ms);
  lean_build_ms_[kLeanSort].add(lean_build_.sort_ms);
  lean_build_ms_[kLeanTreeWrite].add(lean_build_.tree_write_ms);
  lean_build_ms_[kLeanErase].add(lean_build_.erase_ms);
}

void PhaseBench::program_run() {
  if (options_.repair) fresh_copy();
  const Clock::time_point start = open_and_build();
  recorder_->clear();
  recorder_->set_recording(true);
  tamsk::open_index(table_, index_);
  tamsk::go_top(table_);
  note(kOpenIndex);
  const std::uint32_t rows_to_renumber =
      options_.group ? tamsk::scan_group_duplicates() : tamsk::scan_address_duplicates();
  note(kScan);
  recorder_->set_recording(false);
  scan_ = side_calls(*recorder_, rows_to_renumber);
  if (options_.repair && rows_to_renumber > 0) {
    if (options_.group) {
      tamsk::renumber_groups(rows_to_renumber, config_path_);
    } else {
      tamsk::renumber_addresses(rows_to_renumber, config_path_);
    }
    note(kRepair);
  }
  tamsk::close_table(table_);
  note(kClose);
  tamsk::platform().files->erase(index_file_);
  note(kErase);

  totals_.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  for (int part = 0; part < kParts; ++part) figures_[part].add(part_ms[part]);
  ratios_.add(over(part_ms[kScan], lean_ms_.last()));
  build_ratios_[kLeanCollect].add(over(part_ms[kCollect], lean_build_.collect_ms));
  build_ratios_[kLeanSort].add(over(part_ms[kSort] + part_ms[kRuns], lean_build_.sort_ms));
  build_ratios_[kLeanTreeWrite].add(over(part_ms[kTreeWrite], lean_build_.tree_write_ms));
  build_ratios_[kLeanErase].add(over(part_ms[kErase], lean_build_.erase_ms));
  same_reads_ += scan_.reads == lean_.reads;
  same_writes_ += scan_.writes == lean_.writes;
  same_count_ += scan_.rows_to_renumber == lean_.rows_to_renumber;
}

void PhaseBench::print_figures() const {
  const int runs = options_.runs;
  dprintf(report_, "%s, %s table%s, %u rows, %zu MiB pool; medians of %d runs in ms\n", options_.directory.c_str(),
          options_.group ? "group" : "address", options_.repair ? " repaired" : "", rows_, options_.pool_mib, runs);
  for (int part = 0; part < kLeanWalk; ++part) {
    dprintf(report_, "  %-11s %9.2f\n", kPartNames[part], figures_[part].median());
  }
  const double total = totals_.median();
  dprintf(report_, "  %-11s %9.2f  (%.3f us a row)\n", "total", total, rows_ ? total * 1000 / rows_ : 0.0);
  dprintf(report_, "  scan against its lean walk: %.2f ms / %.2f ms; each scan / the lean walk before it:"
          " median %.2f, %.2f to %.2f\n", figures_[kScan].median(), lean_ms_.median(), ratios_.median(),
          ratios_.least(), ratios_.most());
  dprintf(report_, "    index reads %s in %d of %d (%zu calls), index writes %s in %d (%zu calls),"
          " rows to renumber %s in %d (%u)\n", same_reads_ == runs ? "same" : "DIFFER", same_reads_, runs,
          scan_.reads.size(), same_writes_ == runs ? "same" : "DIFFER", same_writes_, scan_.writes.size(),
          same_count_ == runs ? "same" : "DIFFER", same_count_, scan_.rows_to_renumber);
  dprintf(report_, "  the build against the lean build (lean_build.h), ms; program / lean: median of each run's part over"
          " the lean build's before it\n");
  dprintf(report_, "    %-22s %9s %9s %9s\n", "part", "program", "lean", "ratio");
  struct BuildLine {
    const char* name;
    double program;
    LeanPart lean;
  };
  const BuildLine lines[] = {
      {"collect", figures_[kCollect].median(), kLeanCollect},
      {"sort, with the runs", figures_[kSort].median() + figures_[kRuns].median(), kLeanSort},
      {"tree write", figures_[kTreeWrite].median(), kLeanTreeWrite},
      {"erase", figures_[kErase].median(), kLeanErase},
  };
  for (const BuildLine& line : lines) {
    dprintf(report_, "    %-22s %9.2f %9.2f %9.2f\n", line.name, line.program, lean_build_ms_[line.lean].median(),
            build_ratios_[line.lean].median());
  }
  dprintf(report_, "    %-22s %9s %9.2f\n", "the table read once", "", lean_build_ms_[kLeanRead].median());
  dprintf(report_, "    lean index file %s as the program's in %d of %d\n", same_builds_ == runs ? "same" : "DIFFER",
          same_builds_, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = options_of(argc, argv);
  PhaseBench bench(options);
  bench.enter_directory();
  bench.set_up();
  try {
    bench.run_rounds();
  } catch (const tamsk::RunTimeError& error) {
    dprintf(bench.report(), "phase_bench: run-time error %d\n", error.number);
    return 1;
  }
  bench.print_figures();
  return 0;
}
