// The built program's repair interrupted by what the world outside can do,
// at every point of it: a call that changes a file (a write, a sync, an
// erase) is the point, and a preloaded library (tests/preload/) acts just
// before it is made. An ending signal at every point (each of the ending
// signals at some), another program opening the table at every point, and a
// write of a renumbered row's pieces cut short at every byte where the cut
// leaves its number field differently. Each on two tables: Velmor's, and one
// whose every row has its number field across a disk page boundary (records
// of 4096 bytes).
//
// Each state left is checked as a crash state is (mended_directory.h): every
// row old or new (but the rows a cut write left between their pieces, which
// read below their counter: the row cut, and those whose later pieces waited
// with it), a table whose rows changed has its counter above them and no
// compound index file, and after a signal no file of the run is left; then
// one rerun answered yes mends the directory.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/mended_directory.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

#ifndef TAMSK_INTERRUPTION_PRELOAD
// Under an emulator the program is another machine's: no library of it can
// be preloaded into the emulator that runs it.
#define TAMSK_INTERRUPTION_PRELOAD ""
#endif

const VelmorPaths kPaths = {"address.dbf", "group.dbf", "config.dbf"};

// Velmor's address layout with undeclared fields of its own around `number`,
// so that a record is 4096 bytes long and its number field begins at 3387,
// four bytes before a page boundary in every record (the header is 705
// bytes: 21 descriptors).
std::vector<DbfField> page_straddling_layout() {
  std::vector<DbfField> fields = address_layout();
  fields.pop_back();  // number, put back below
  for (int i = 1; i <= 12; ++i) fields.push_back({"FILL" + std::to_string(i), 'C', 255});
  fields.push_back({"FILL13", 'C', 146});
  fields.push_back({"NUMBER", 'N', 8});
  fields.push_back({"FILL14", 'C', 255});
  fields.push_back({"FILL15", 'C', 255});
  fields.push_back({"FILL16", 'C', 191});
  return fields;
}
constexpr int kStraddlingNumberOffset = 3387;

struct Layout {
  const char* title;
  std::vector<DbfField> address_fields;
  int number_offset;  // of `number` in an address record
  std::vector<long long> address_numbers;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"Velmor's tables", address_layout(), kAddressNumberOffset, {5, 3, 5, 7, 3, 5, 9, 1, 7, 2, 3, 99}},
      {"every number across a page boundary",
       page_straddling_layout(),
       kStraddlingNumberOffset,
       {3, 1, 3, 2, 3, 1, 99990, 3}},
  };
  return all;
}

// Writes the directory: the address rows (the third one deleted, each with
// values of its own in every field), group rows with duplicates, config.dbf
// with both counters at 1, address.cdx beside the tables and group.cdx in
// DATA.
void write_layout(const Layout& layout) {
  std::vector<DbfRow> rows;
  for (std::size_t i = 0; i < layout.address_numbers.size(); ++i) {
    DbfRow row;
    row.deleted = i == 2;
    for (const DbfField& field : layout.address_fields) {
      row.values.push_back(field.type == 'N' ? number_text(layout.address_numbers[i], 8)
                                             : field.name + " of row " + std::to_string(i + 1));
    }
    rows.push_back(row);
  }
  write_dbf("address.dbf", layout.address_fields, rows);
  std::vector<DbfRow> groups;
  for (const long long number : {2, 2, 4, 1, 4, 6}) {
    groups.push_back(group_row("G" + std::to_string(number), number));
  }
  write_dbf("group.dbf", group_layout(), groups);
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("address.cdx", std::string("stale compound index"));
  make_directory("DATA");
  write_file("DATA/group.cdx", std::string("stale compound index"));
}

// One call of the run's log (the preload's TAMSK_CALL_LOG).
struct Call {
  std::string kind;  // pwrite, fdatasync, fsync, unlink
  std::string file;  // the last component of its path
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

std::vector<Call> read_calls(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  for (Call call; in >> call.kind >> call.file >> call.offset >> call.length;) calls.push_back(call);
  return calls;
}

bool is_table(const std::string& file) {
  return file == "address.dbf" || file == "group.dbf" || file == "config.dbf";
}

// Runs the built program answering yes twice (the answers typed ahead wait
// in the terminal), with the preload acting as `environment` says.
PtyResult run_preloaded(const std::string& directory, std::vector<std::string> environment) {
  PtyOptions options;
  environment.push_back(std::string("LD_PRELOAD=") + TAMSK_INTERRUPTION_PRELOAD);
  // A program built with the sanitizers wants its runtime first.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  options.child.environment = environment;
  return run_in_pty({TAMSK_BINARY, {}, directory}, {type_keys("y\ry\r")}, options);
}

class InterruptedRepair : public ::testing::Test {
 protected:
  // Writes `layout` and makes the whole repair once, logging its calls.
  void SetUp() override {
    if (std::string(TAMSK_INTERRUPTION_PRELOAD).empty()) {
      GTEST_SKIP() << "the program runs under an emulator, which a preloaded library cannot reach";
    }
  }

  void prepare(const Layout& layout) {
    write_directory({});
    write_layout(layout);
    original_ = read_directory();
    const std::string log = dir_.path() + "/../" + std::to_string(::getpid()) + "_calls.log";
    std::remove(log.c_str());
    const PtyResult whole = run_preloaded(dir_.path(), {"TAMSK_CALL_LOG=" + log});
    calls_ = read_calls(log);
    std::remove(log.c_str());
    ASSERT_EQ(whole.failure, "");
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    ASSERT_NE(whole.output.find("Fixing User: "), std::string::npos);
    ASSERT_NE(whole.output.find("Fixing Group: "), std::string::npos);
    repaired_ = read_directory();
    ASSERT_EQ(directory_problems(original_, repaired_, kPaths), "");
    first_change_ = 0;
    while (first_change_ < calls_.size() && calls_[first_change_].file != kPaths.config) ++first_change_;
    ASSERT_LT(first_change_, calls_.size()) << "no write of config.dbf logged";
  }

  // Puts the original directory back and runs the program interrupted as
  // `environment` says.
  PtyResult interrupted(const std::vector<std::string>& environment) {
    write_directory(original_);
    return run_preloaded(dir_.path(), environment);
  }

  // One more run, answered yes, without the preload: the directory mended.
  void rerun_mends(const std::string& what) {
    const PtyResult rerun = run_in_pty({TAMSK_BINARY, {}, dir_.path()}, {type_keys("y\ry\r")});
    EXPECT_EQ(rerun.exit_code, 0) << what << "\n" << rerun.output;
    EXPECT_EQ(directory_problems(original_, read_directory(), kPaths), "") << what;
  }

  ScratchDir dir_;
  DirectoryFiles original_;
  DirectoryFiles repaired_;
  std::vector<Call> calls_;
  std::size_t first_change_ = 0;
};

TEST_F(InterruptedRepair, AnEndingSignalAtEveryPointLeavesEveryRowWholeAndNoFileOfTheRun) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.title);
    prepare(layout);
    if (HasFatalFailure()) return;
    int runs = 0;
    for (std::size_t at = first_change_ > 2 ? first_change_ - 2 : 0; at < calls_.size(); ++at) {
      const int signal_number = at % 2 == 0 ? SIGTERM : signals[(at / 2) % std::size(signals)];
      const std::string what = "signal " + std::to_string(signal_number) + " before call " +
                               std::to_string(at + 1) + " (" + calls_[at].kind + " " + calls_[at].file + ")";
      const PtyResult run = interrupted(
          {"TAMSK_ACT_AT=" + std::to_string(at + 1), "TAMSK_ACT_SIGNAL=" + std::to_string(signal_number)});
      EXPECT_EQ(run.signal, signal_number) << what << "\n" << run.output;
      EXPECT_TRUE(run.settings_restored) << what;
      EXPECT_EQ(directory_problems(original_, read_directory(), kPaths, {.finished = false, .repaired = &repaired_}),
                "")
          << what;
      rerun_mends(what);
      ++runs;
      if (HasFailure()) return;
    }
    std::printf("%s: %d runs ended by a signal, each mended by one rerun\n", layout.title, runs);
  }
}

TEST_F(InterruptedRepair, AnotherProgramsOpenAtEveryPointStopsTheRunBeforeARowNeverInsideOne) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.title);
    prepare(layout);
    if (HasFatalFailure()) return;
    int runs = 0;
    int stopped = 0;
    for (std::size_t at = first_change_ > 2 ? first_change_ - 2 : 0; at < calls_.size(); ++at) {
      // The table the call writes, or the address table.
      const std::string opened = is_table(calls_[at].file) ? calls_[at].file : kPaths.address;
      const std::string what = opened + " opened before call " + std::to_string(at + 1) + " (" + calls_[at].kind +
                               " " + calls_[at].file + ")";
      const PtyResult run =
          interrupted({"TAMSK_ACT_AT=" + std::to_string(at + 1), "TAMSK_ACT_OPEN=" + dir_.path() + "/" + opened});
      EXPECT_EQ(run.failure, "") << what;
      // Found at the next write to it, or at its close with nothing left to
      // write (no report then).
      if (run.exit_code == 2) {
        ++stopped;
        EXPECT_TRUE(ends_with(run.output, run_time_error_report(dos::kSharingViolation)))
            << what << "\n" << run.output;
      } else {
        EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.output;
      }
      EXPECT_EQ(directory_problems(original_, read_directory(), kPaths,
                                   {.finished = false, .no_file_left = false, .repaired = &repaired_}),
                "")
          << what;
      rerun_mends(what);
      ++runs;
      if (HasFailure()) return;
    }
    EXPECT_GT(stopped, 0);
    std::printf("%s: %d runs with the table opened elsewhere, %d stopped by it with 32, each mended by one rerun\n",
                layout.title, runs, stopped);
  }
}

TEST_F(InterruptedRepair, AWriteCutShortAnywhereInARowsPiecesLeavesItsNumberBelowTheCounter) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.title);
    prepare(layout);
    if (HasFatalFailure()) return;
    // The first renumbered row written in pieces: the first record of the
    // address table written more than once. Its pieces need not follow one
    // another: the later pieces of a row across a page boundary wait, with
    // those of the other rows written so, for the sync they share.
    const TableGeometry g = geometry_of(original_.at(kPaths.address));
    const auto record_at = [&](std::size_t at) -> std::int64_t {
      const Call& call = calls_[at];
      if (call.kind != "pwrite" || call.file != kPaths.address || call.offset < g.header_length) return -1;
      return static_cast<std::int64_t>((call.offset - g.header_length) / g.record_length);
    };
    std::map<std::int64_t, int> writes_of;
    for (std::size_t at = first_change_; at < calls_.size(); ++at) ++writes_of[record_at(at)];
    std::size_t first = first_change_;
    while (first < calls_.size() && (record_at(first) < 0 || writes_of[record_at(first)] < 2)) ++first;
    ASSERT_LT(first, calls_.size()) << "no row written in pieces";
    const std::int64_t record = record_at(first);
    const std::uint64_t field_begin = g.header_length + static_cast<std::uint64_t>(record) * g.record_length +
                                      static_cast<std::uint64_t>(layout.number_offset);
    int pieces = 0;
    int runs = 0;
    for (std::size_t at = first; at < calls_.size(); ++at) {
      const Call& call = calls_[at];
      if (record_at(at) != record) continue;
      ++pieces;
      // Cut after each byte of the field the piece holds, and after its
      // first and last bytes; a cut elsewhere leaves the field as one of
      // these does.
      std::set<std::uint64_t> cuts = {0, 1, call.length - 1};
      for (std::uint64_t k = 0; k < call.length; ++k) {
        if (call.offset + k + 1 >= field_begin && call.offset + k <= field_begin + 8) cuts.insert(k);
      }
      // The rows a cut here may leave torn: this one, and every other whose
      // pieces were begun before it and are not all written (their later
      // pieces meet the full disk too).
      std::set<std::int64_t> may_tear = {record};
      for (std::size_t before = first_change_; before < at; ++before) {
        const std::int64_t begun = record_at(before);
        if (begun < 0) continue;
        for (std::size_t later = at; later < calls_.size(); ++later) {
          if (record_at(later) == begun) may_tear.insert(begun);
        }
      }
      for (const std::uint64_t cut : cuts) {
        if (cut >= call.length) continue;
        const std::string what = "call " + std::to_string(at + 1) + " (" + std::to_string(call.length) +
                                 " bytes at " + std::to_string(call.offset) + ") cut after " + std::to_string(cut);
        const PtyResult run =
            interrupted({"TAMSK_ACT_AT=" + std::to_string(at + 1), "TAMSK_ACT_CUT=" + std::to_string(cut)});
        EXPECT_EQ(run.exit_code, 2) << what << "\n" << run.output;
        EXPECT_TRUE(ends_with(run.output, run_time_error_report(err::kShortWrite))) << what << "\n" << run.output;
        EXPECT_EQ(directory_problems(original_, read_directory(), kPaths,
                                     {.finished = false, .no_file_left = false, .repaired = &repaired_,
                                      .torn_rows = may_tear.size()}),
                  "")
            << what;
        rerun_mends(what);
        ++runs;
        if (HasFailure()) return;
      }
    }
    EXPECT_GE(pieces, 2) << "the row is written in pieces";
    std::printf("%s: the first renumbered row in %d pieces, %d cuts, each mended by one rerun\n", layout.title,
                pieces, runs);
  }
}

}  // namespace
}  // namespace tamsk::testing
