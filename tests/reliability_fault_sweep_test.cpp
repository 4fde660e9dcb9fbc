// The fault sweep: a complete repair run (both tables with duplicates, both
// answers yes) repeated with the file services failing its 1st, 2nd, ...
// N-th call, for every call the run makes, with each code that call can
// meet: once (that call alone, and with short writes), and from then on (that
// call and every call after it, so that the failures met while the first one
// is reported fail too); then the same with the memory pool failing each of
// its requests. Each sweep runs in two set-ups: the default pool, and a pool
// so small that the group table's index is built through run files and its
// cache blocks are taken back during the group repair. Every run ends with
// the report that its failure calls for (or carries on where the program
// passes that failure over); afterwards each table holds only its old bytes
// or what the complete run writes, number field by number field (but for one
// row whose record, written in pieces, a failed call stopped between two of
// them: it reads below its counter), a table whose rows changed has its
// counter above them and no compound index file, and a rerun without faults
// finishes the repair (each directory checked by mended_directory.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "tests/support/mended_directory.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk::testing {
namespace {

const VelmorPaths kPaths = {"address.dbf", "group.dbf", "config.dbf"};

// What a run must end with.
struct Outcome {
  int exit_code;
  int report;  // the report's number when exit_code is 2
};

bool is_table(const std::string& path) {
  return path == "address.dbf" || path == "group.dbf" || path == "config.dbf";
}
bool is_index(const std::string& path) {
  return path == "temp0000.fdx" || path == "temp0001.fdx";
}
bool is_compound_index(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".cdx") == 0;
}

// Where a call stands in its run, for what its failure means.
struct CallPlace {
  // A table's last look (for changes by another program, for the room its
  // writes may take, before a record written in pieces), the one of its
  // close at shutdown.
  bool close_check = false;
  // The first open of config.dbf or group.dbf: the look for other holders
  // before anything is asked.
  bool probe = false;
  // The first look at config.dbf or group.dbf: the one at its open, of the
  // file the look for holders took; one that fails opens the file afresh.
  bool kept_look = false;
};

// What the failure of `call` with `code` ends the run with, or nothing where
// the program passes that failure over and goes on.
std::optional<Outcome> reported_outcome(const RecordedCall& call, int code, CallPlace place = {}) {
  const bool close_check = place.close_check;
  switch (call.kind) {
    case FileCall::kCheck:
      if (place.kept_look) return std::nullopt;
      // Before a repair, before its counter and at the close that writes the
      // counter, a table not known to be unchanged ends the run; at the
      // close of a table with nothing pending only the header is passed over.
      if (close_check && call.path != "config.dbf") return std::nullopt;
      return Outcome{2, code};
    case FileCall::kExists:
      // Not found: a table is missing (exit 1); a compound index file is
      // passed over.
      if (is_table(call.path)) return Outcome{1, 0};
      return std::nullopt;
    case FileCall::kOpen:
      if (place.probe) {
        // Held or not writable ends the run; any other failure is left to
        // the table's open, which meets it again or not.
        if (code == dos::kAccessDenied || code == dos::kSharingViolation) {
          return Outcome{2, err::kTableNotOpen};
        }
        return std::nullopt;
      }
      if (is_table(call.path)) {
        if (code == dos::kFileNotFound || code == dos::kTooManyOpenFiles) return Outcome{2, code};
        // The quiet failure: the next operation on the table finds it closed.
        if (code == dos::kAccessDenied || code == dos::kSharingViolation) {
          return Outcome{2, err::kTableNotOpen};
        }
        return Outcome{2, err::kTableOpenFailed};
      }
      if (is_index(call.path)) {
        if (code == dos::kFileNotFound || code == dos::kTooManyOpenFiles) return Outcome{2, code};
        return Outcome{2, err::kIndexOpenFailed};
      }
      break;
    case FileCall::kCreate:
      // The build does nothing, the open of its file comes next; too many
      // open files ends the run at once.
      if (code == dos::kTooManyOpenFiles) return Outcome{2, code};
      return std::nullopt;
    case FileCall::kWrite:
      // The header write at close goes unreported.
      if (is_table(call.path) && call.offset == 0 && call.bytes == 12) return std::nullopt;
      return Outcome{2, code};
    case FileCall::kCreateNameless:
    case FileCall::kRead:
    case FileCall::kSize:
      return Outcome{2, code};
    case FileCall::kClose:
      // A table's close and the run file's go unreported; the key index
      // reports a failed close of its file (written pages may not have
      // reached the disk).
      if (is_index(call.path)) return Outcome{2, code};
      return std::nullopt;
    case FileCall::kErase:
      // A compound index file that is there and cannot be erased ends the
      // run before any row changes; one gone since it was found (2, 3) and
      // the temporary indexes at the end are passed over.
      if (is_compound_index(call.path) && code != dos::kFileNotFound && code != dos::kPathNotFound) {
        return Outcome{2, code};
      }
      return std::nullopt;
    case FileCall::kSync:
    case FileCall::kSyncDirectory:
      return Outcome{2, code};
  }
  return Outcome{-1, -1};  // a call this sweep does not know: fails the check
}

// How the calls fail in one faulty run, from the call that fails first.
enum class FaultMode {
  kOnce,            // that call alone (or that write short)
  kFromThenOn,      // that call and every call after it
  kKindFromThenOn,  // that call and every later call of its kind
};

// The number of calls of `kind` on `path` among the first `n` of `calls`.
std::size_t count_of(const std::vector<RecordedCall>& calls, std::size_t n, FileCall kind,
                     const std::string& path) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += calls[i].kind == kind && calls[i].path == path;
  return count;
}

// What a run in which the calls failed as `mode` says from `run[first]` on
// must end with: the outcome of the first failed call that the program does
// not pass over. Up to that call the run follows the baseline but for the
// calls that a passed-over failure leaves out (none of them a look for
// changes), so a table's n-th look is its n-th look of the baseline.
Outcome expected_outcome(const std::vector<RecordedCall>& run, std::size_t first, FaultMode mode, int code,
                         const std::vector<RecordedCall>& baseline) {
  bool create_failed = false;
  for (std::size_t i = first; i < run.size(); ++i) {
    const RecordedCall& call = run[i];
    const bool failed = mode == FaultMode::kFromThenOn || i == first ||
                        (mode == FaultMode::kKindFromThenOn && call.kind == run[first].kind);
    if (!failed) continue;
    CallPlace place;
    place.close_check =
        call.kind == FileCall::kCheck && is_table(call.path) &&
        count_of(run, i + 1, FileCall::kCheck, call.path) ==
            count_of(baseline, baseline.size(), FileCall::kCheck, call.path);
    const bool kept = call.path == "config.dbf" || call.path == "group.dbf";
    place.probe = call.kind == FileCall::kOpen && kept && count_of(run, i + 1, FileCall::kOpen, call.path) == 1;
    place.kept_look = call.kind == FileCall::kCheck && kept && count_of(run, i + 1, FileCall::kCheck, call.path) == 1;
    if (const std::optional<Outcome> reported = reported_outcome(call, code, place)) return *reported;
    create_failed = create_failed || call.kind == FileCall::kCreate;
  }
  // After a failed create the index file is not there to open.
  if (create_failed) return {2, dos::kFileNotFound};
  return {0, 0};
}

// True when a look for the compound index file `name` or its erasure
// failed in the run whose calls failed as `mode` says from `run[first]` on.
bool compound_index_call_failed(const std::vector<RecordedCall>& run, std::size_t first, FaultMode mode,
                                const std::string& name) {
  for (std::size_t i = first; i < run.size(); ++i) {
    const RecordedCall& call = run[i];
    const bool failed = mode == FaultMode::kFromThenOn || i == first ||
                        (mode == FaultMode::kKindFromThenOn && call.kind == run[first].kind);
    if (failed && (call.kind == FileCall::kExists || call.kind == FileCall::kErase) &&
        call.path.size() >= name.size() && call.path.compare(call.path.size() - name.size(), name.size(), name) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<int> codes_for(FileCall kind) {
  switch (kind) {
    case FileCall::kOpen: return {2, 3, 4, 5, 31, 32};
    case FileCall::kCreate: return {3, 4, 5};
    case FileCall::kCreateNameless: return {4, 5, 31};
    case FileCall::kRead: return {5, 6, 30, 31};
    case FileCall::kWrite: return {5, 6, 29, 31};
    case FileCall::kSize: return {6, 31};
    case FileCall::kClose: return {6, 31};
    case FileCall::kErase: return {2, 5};
    case FileCall::kCheck: return {6, 31, 32};
    case FileCall::kExists: return {2};
    case FileCall::kSync: return {6, 29, 31};
    case FileCall::kSyncDirectory: return {5, 29, 31};
  }
  return {2};
}

std::string kind_name(FileCall kind) {
  static const char* names[] = {"open", "create", "create_nameless", "read", "write", "close",
                                "erase", "exists", "size", "check", "sync", "sync_directory"};
  return names[static_cast<int>(kind)];
}

// Where a sweep runs. `small`: the pool is so small that the group table's
// index is built through run files and the group repair takes cache blocks
// back; the set-up checks that it does.
struct SweepSetup {
  const char* name;
  std::size_t pool_capacity;
  int more_groups;  // group rows beyond the five of the directory
  bool small;
};
void PrintTo(const SweepSetup& setup, std::ostream* out) { *out << setup.name; }

class FaultSweep : public VelmorRun, public ::testing::WithParamInterface<SweepSetup> {
 protected:
  FaultSweep() : VelmorRun(GetParam().pool_capacity) {}

  void SetUp() override {
    fresh_directory();
    original_ = read_directory();
    // The group table's looks for changes begin and end its repair.
    std::vector<std::uint64_t> taken_back_at_group_checks;
    files_.before_each_call([&](FileCall kind) {
      if (kind == FileCall::kCheck && recorder_.calls().back().path == "group.dbf") {
        taken_back_at_group_checks.push_back(memory_pool().cache_blocks_taken_back());
      }
    });
    ASSERT_EQ(run_once(), 0) << console_.text;
    files_.before_each_call({});
    baseline_calls_ = recorder_.calls();
    baseline_requests_ = memory_pool().requests();
    final_ = read_directory();
    ASSERT_EQ(directory_problems(original_, final_, kPaths), "");
    if (GetParam().small) {
      ASSERT_EQ(count_of(baseline_calls_, baseline_calls_.size(), FileCall::kCreateNameless, kNamelessPath),
                1u)
          << "the group index is built through run files";
      ASSERT_GE(taken_back_at_group_checks.size(), 2u);
      ASSERT_GT(taken_back_at_group_checks[1], taken_back_at_group_checks[0])
          << "cache blocks are taken back during the group repair";
    }
  }

  void fresh_directory() {
    write_velmor(GetParam().more_groups);
    std::filesystem::remove("temp0000.fdx");
    std::filesystem::remove("temp0001.fdx");
  }

  // Checks the directory after a failed run, then reruns without faults
  // and checks that the repair is finished. `what` names the fault;
  // `compound_indexes_kept`: the compound index files that the run could
  // not find or erase (a failure passed over); `one_torn`: a failed file
  // call may have stopped a record written in pieces between two of them.
  void check_and_rerun(const std::string& what, const std::set<std::string>& compound_indexes_kept = {},
                       bool one_torn = false) {
    const DirectoryFiles after = read_directory();
    EXPECT_EQ(directory_problems(original_, after, kPaths,
                                 {.finished = false,
                                  .no_file_left = false,
                                  .repaired = &final_,
                                  .torn_rows = one_torn ? 1U : 0U,
                                  .compound_indexes_kept = compound_indexes_kept}),
              "")
        << what;
    ASSERT_EQ(run_once(), 0) << what << "\n" << console_.text;
    const DirectoryFiles rerun = read_directory();
    EXPECT_EQ(directory_problems(original_, rerun, kPaths, {.compound_indexes_kept = compound_indexes_kept}), "")
        << what;
    // Rows the complete run keeps hold their numbers still, but one that
    // shared its number with a torn row the failed run left.
    std::ostringstream problems;
    for (const auto& [file, offset] :
         {std::pair{"address.dbf", kExtraAddressNumberOffset}, std::pair{"group.dbf", kGroupNumberOffset}}) {
      const std::vector<std::int32_t> numbers = field_numbers(rerun.at(file), offset, 8);
      const std::vector<std::int32_t> was = field_numbers(original_.at(file), offset, 8);
      const std::vector<std::int32_t> kept = field_numbers(final_.at(file), offset, 8);
      const std::vector<std::int32_t> failed = field_numbers(after.at(file), offset, 8);
      std::set<std::int32_t> torn;
      for (std::size_t r = 0; r < was.size(); ++r) {
        if (failed[r] != was[r] && failed[r] != kept[r]) torn.insert(failed[r]);
      }
      for (std::size_t r = 0; r < was.size(); ++r) {
        if (was[r] == kept[r] && numbers[r] != was[r] && torn.count(was[r]) == 0) {
          problems << file << " row " << r + 1 << " lost its number\n";
        }
      }
    }
    EXPECT_EQ(problems.str(), "") << what;
  }

  // Fails every call of the baseline run in turn as `mode` says (once with
  // short writes too).
  void sweep_file_calls(FaultMode mode);

  DirectoryFiles original_;
  DirectoryFiles final_;
  std::vector<RecordedCall> baseline_calls_;
  std::uint64_t baseline_requests_ = 0;
};

void expect_outcome(const Outcome& outcome, int exit_code, const std::string& output,
                    const std::string& what) {
  EXPECT_EQ(exit_code, outcome.exit_code) << what << "\n" << output;
  if (outcome.exit_code == 2) {
    const std::string report = run_time_error_report(outcome.report);
    EXPECT_TRUE(output.size() >= report.size() &&
                output.compare(output.size() - report.size(), report.size(), report) == 0)
        << what << ": expected the report " << outcome.report << "\n" << output;
  }
}

const char* mode_name(FaultMode mode) {
  switch (mode) {
    case FaultMode::kOnce: return "once";
    case FaultMode::kFromThenOn: return "from then on";
    case FaultMode::kKindFromThenOn: return "its kind from then on";
  }
  return "";
}

void FaultSweep::sweep_file_calls(FaultMode mode) {
  int runs = 0;
  std::map<std::string, int> per_kind;
  for (std::size_t i = 0; i < baseline_calls_.size(); ++i) {
    const RecordedCall& call = baseline_calls_[i];
    std::uint64_t of_kind = 0;  // the call's number among the calls of its kind
    for (std::size_t j = 0; j <= i; ++j) of_kind += baseline_calls_[j].kind == call.kind;
    struct Fault {
      int code;
      bool short_write;
      std::size_t bytes;
    };
    std::vector<Fault> faults;
    for (int code : codes_for(call.kind)) faults.push_back({code, false, 0});
    if (call.kind == FileCall::kWrite && mode == FaultMode::kOnce) {
      faults.push_back({0, true, 0});
      faults.push_back({0, true, call.bytes / 2});
    }
    for (const Fault& fault : faults) {
      std::ostringstream what;
      what << "call " << i + 1 << " (" << kind_name(call.kind) << " " << call.path << " at "
           << call.offset << ", " << call.bytes << " bytes) "
           << (fault.short_write ? "short, " + std::to_string(fault.bytes) + " bytes written"
                                 : std::string("failing ") + mode_name(mode) + " with " +
                                       std::to_string(fault.code));
      fresh_directory();
      if (fault.short_write) {
        files_.short_write(of_kind, fault.bytes);
      } else if (mode == FaultMode::kOnce) {
        files_.fail_any_call(i + 1, fault.code);
      } else if (mode == FaultMode::kFromThenOn) {
        files_.fail_from_call(i + 1, fault.code);
      } else {
        files_.fail_from_call(call.kind, of_kind, fault.code);
      }
      const int exit_code = run_once();
      files_.clear_faults();
      const Outcome expected =
          fault.short_write
              ? (reported_outcome(call, 0) ? Outcome{2, err::kShortWrite} : Outcome{0, 0})
              : expected_outcome(recorder_.calls(), i, mode, fault.code, baseline_calls_);
      expect_outcome(expected, exit_code, console_.text, what.str());
      std::set<std::string> compound_indexes_kept;
      for (const char* name : {"address.cdx", "group.cdx"}) {
        if (!fault.short_write && compound_index_call_failed(recorder_.calls(), i, mode, name)) {
          compound_indexes_kept.insert(name);
        }
      }
      check_and_rerun(what.str(), compound_indexes_kept, true);
      ++runs;
      ++per_kind[kind_name(call.kind)];
      if (HasFailure()) return;
    }
  }
  std::ostringstream summary;
  for (const auto& [kind, n] : per_kind) summary << " " << kind << " " << n;
  std::printf("fault sweep (%s, %s): %zu file calls, %d faulty runs (%s)\n", GetParam().name,
              mode_name(mode), baseline_calls_.size(), runs, summary.str().c_str());
}

TEST_P(FaultSweep, EveryFileCallOfARepairRunFailingOnceWithEachCode) { sweep_file_calls(FaultMode::kOnce); }

TEST_P(FaultSweep, EveryFileCallOfARepairRunAndAllAfterItFailingWithEachCode) {
  sweep_file_calls(FaultMode::kFromThenOn);
}

TEST_P(FaultSweep, EveryFileCallOfARepairRunAndAllOfItsKindAfterItFailingWithEachCode) {
  sweep_file_calls(FaultMode::kKindFromThenOn);
}

TEST_P(FaultSweep, EveryPoolRequestOfARepairRunFindingNoRoom) {
  ASSERT_GT(baseline_requests_, 0u);
  for (std::uint64_t n = 1; n <= baseline_requests_; ++n) {
    const std::string what = "pool request " + std::to_string(n);
    fresh_directory();
    const int exit_code = run_once([n] { memory_pool().fail_request(n); });
    expect_outcome({2, err::kNoMemory}, exit_code, console_.text, what);
    check_and_rerun(what);
    if (HasFailure()) return;
  }
  std::printf("pool sweep (%s): %llu requests\n", GetParam().name,
              static_cast<unsigned long long>(baseline_requests_));
}

INSTANTIATE_TEST_SUITE_P(Pools, FaultSweep,
                         ::testing::Values(SweepSetup{"DefaultPool", MemoryPool::kDefaultCapacity, 0, false},
                                           SweepSetup{"SmallPool", 100000, 5000, true}),
                         [](const ::testing::TestParamInfo<SweepSetup>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamsk::testing
