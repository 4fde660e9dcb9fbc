// The report numbers as users read them: the manual page's DIAGNOSTICS and
// the Windows read-me's REPORT NUMBERS explain every number of the code's
// table and no other, and put the numbers that only a fault in the program
// can raise together in one entry of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/run_time_error.h"

namespace tamsk {
namespace {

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

// The tags of the manual's DIAGNOSTICS: the line after each .TP.
std::vector<Entry> manual_entries() {
  const std::vector<std::string> lines = lines_of(TAMSK_SOURCE_DIR "/man/tamsk.1");
  std::vector<Entry> entries;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) inside = lines[i] == ".SH DIAGNOSTICS";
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
  expect_every_number_explained(manual_entries(), "man/tamsk.1, DIAGNOSTICS");
}

TEST(ReportNumbers, TheWindowsReadMeExplainsEveryNumberOfTheTable) {
  expect_every_number_explained(readme_entries(), "doc/readme_windows.txt, REPORT NUMBERS");
}

}  // namespace
}  // namespace tamsk
