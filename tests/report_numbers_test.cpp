// The report numbers as users read them: the manual page's report numbers
// and the Windows read-me's REPORT NUMBERS explain every number of the
// code's table and no other, and put the numbers that only a fault in the
// program can raise together in one entry of their own; the line beside a
// report on standard error names the file it is about.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/file_call_notes.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "tests/support/file_holder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/velmor_run.h"

namespace tamsk {
namespace {

using testing::FileHolder;
using testing::HoldKind;

using Entry = std::set<int>;  // the numbers one entry explains

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Entry numbers_in(const std::string& text) {
  Entry numbers;
  static const std::regex kNumber("[0-9]+");
  for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end; it != end; ++it) {
    numbers.insert(std::stoi(it->str()));
  }
  return numbers;
}

// The tags of the manual's report numbers (a part of EXIT STATUS): the line
// after each .TP.
std::vector<Entry> manual_entries() {
  const std::vector<std::string> lines = lines_of(TAMSK_SOURCE_DIR "/man/tamsk.1");
  std::vector<Entry> entries;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0 || lines[i].rfind(".SS", 0) == 0) inside = lines[i] == ".SS Report numbers";
    if (inside && lines[i] == ".TP" && i + 1 < lines.size()) entries.push_back(numbers_in(lines[i + 1]));
  }
  return entries;
}

// The read-me's REPORT NUMBERS: lines that begin, after two blanks, with
// numbers separated by ", ".
std::vector<Entry> readme_entries() {
  const std::vector<std::string> lines = lines_of(TAMSK_SOURCE_DIR "/doc/readme_windows.txt");
  static const std::regex kTag("  ([0-9]+(, [0-9]+)*)(  .*)?");
  std::vector<Entry> entries;
  bool inside = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i + 1].rfind("---", 0) == 0) inside = lines[i] == "REPORT NUMBERS";
    std::smatch tag;
    if (inside && std::regex_match(lines[i], tag, kTag)) entries.push_back(numbers_in(tag[1].str()));
  }
  return entries;
}

void expect_every_number_explained(const std::vector<Entry>& entries, const char* where) {
  SCOPED_TRACE(where);
  Entry table, faults;
  for (const ReportNumber& entry : kReportNumbers) {
    table.insert(entry.number);
    if (entry.reach == ReportNumber::Reach::kFault) faults.insert(entry.number);
  }
  Entry explained;
  int fault_entries = 0;
  for (const Entry& entry : entries) {
    for (int number : entry) {
      EXPECT_TRUE(explained.insert(number).second) << number << " explained twice";
    }
    if (entry.count(*faults.begin()) != 0) {
      ++fault_entries;
      EXPECT_EQ(entry, faults) << "the entry of the program's own faults";
    }
  }
  EXPECT_EQ(fault_entries, 1);
  EXPECT_EQ(explained, table);
}

TEST(ReportNumbers, TheManualPageExplainsEveryNumberOfTheTable) {
  expect_every_number_explained(manual_entries(), "man/tamsk.1, Report numbers");
}

TEST(ReportNumbers, TheWindowsReadMeExplainsEveryNumberOfTheTable) {
  expect_every_number_explained(readme_entries(), "doc/readme_windows.txt, REPORT NUMBERS");
}

// The whole program in-process with the file calls noted as start_up notes
// them: each report's explanation names the file the failure was met on.
class ReportExplanation : public testing::VelmorRun {
 protected:
  // Runs once; returns the explanation written to standard error.
  std::string explanation_of_run(const std::function<void()>& prepare = {}) {
    const int code = run_once([&] {
      platform().files = &notes_;
      process_state().file_notes = &notes_;
      if (prepare) prepare();
    });
    EXPECT_EQ(code, kReportExitCode) << console_.text;
    return console_.errors;
  }

  // The number of the `kind` call of a clean run that is the first on
  // `path`, counted as the fault injection counts calls of a kind.
  std::uint64_t first_call_on(FileCall kind, const std::string& path) {
    run_once();
    std::uint64_t n = 0;
    for (const testing::RecordedCall& call : recorder_.calls()) {
      if (call.kind != kind) continue;
      ++n;
      if (call.path == path) return n;
    }
    ADD_FAILURE() << "no such call on " << path;
    return 0;
  }

  FileCallNotes notes_{recorder_};
};

TEST_F(ReportExplanation, NamesTheFileOfTheFailureAndWhatToDo) {
  write_velmor();
  const std::uint64_t index_read = first_call_on(FileCall::kRead, "temp0000.fdx");
  const std::uint64_t table_write = first_call_on(FileCall::kWrite, "address.dbf");
  write_velmor();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string explanation;
  };
  const Case cases[] = {
      {"a read of the index fails", [&] { files_.fail_call(FileCall::kRead, index_read, dos::kReadFault); },
       "tamsk: temp0000.fdx: the disk failed a read; check the disk and run again (report 30)\n"},
      {"a write of the table meets a full disk", [&] { files_.short_write(table_write, 0); },
       "tamsk: address.dbf: the disk is full; make room and run again (report 294)\n"},
      {"the pool fails a request", [&] { memory_pool().fail_request(3); },
       "tamsk: tamsk could not get the memory it works in (64 MiB), or it did not suffice: a limit on the "
       "process's memory (ulimit -v) below it, or a system short of memory; raise the limit or close other "
       "programs and run again (report 273)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.clear_faults();
    EXPECT_EQ(explanation_of_run(c.prepare), c.explanation);
  }
}

// 261 says which table, and why: held by another program, or not
// writable; a damaged table is named though the last failed call was on
// another file.
TEST_F(ReportExplanation, SaysWhichTableIsInUseAndWhy) {
  write_velmor();
  {
    FileHolder holder("group.dbf", HoldKind::kOpenWithoutLock);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(explanation_of_run(),
              "tamsk: group.dbf: in use by another program; close Velmor, or DOSBox with Velmor in it, and run "
              "again (report 261)\n");
  }
  write_velmor();
  ::chmod("config.dbf", 0444);
  EXPECT_EQ(explanation_of_run().rfind("tamsk: config.dbf: may not be read or written (no read or write", 0), 0u);
  ::chmod("config.dbf", 0644);
  write_velmor();
  testing::patch_file("group.dbf", 0, {0x02});
  // A failed erase, passed over (the compound index gone since it was
  // found), comes before the open of the damaged table.
  EXPECT_EQ(explanation_of_run([&] { files_.fail_call(FileCall::kErase, 1, dos::kFileNotFound); }),
            "tamsk: group.dbf: not a dBASE III table, or its header is damaged; restore it from a copy "
            "(report 257)\n");
}

}  // namespace
}  // namespace tamsk
