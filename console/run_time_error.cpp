/*
 * Raises numbered errors, builds their report and explanation texts, and wraps file calls so that
 * a failure becomes such an error. Everything is raised through run_time_error, which throws the
 * first time and returns while a report is under way, so the wrappers also need a result for that
 * second case.
 */
#include "console/run_time_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/file_call_notes.h"
#include "console/process_state.h"
#include "platform/platform.h"

namespace tamsk {

void run_time_error(int number) {
  ProcessState& state = process_state();
  if (state.report_under_way) return;
  // Set before the throw, so that an error raised by a destructor during unwinding returns above
  // instead of throwing again.
  state.report_under_way = true;
  throw RunTimeError{number};
}

std::string run_time_error_report(int number) {
  char digits[16];
  // The mask limits the value to 65535, which fits the six digits; 273 prints as 000273.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number) & 0xFFFFu);
  return std::string("\r\nQUELD Run-Time Error # ") + digits + "\r\n";
}

std::string report_explanation(int number, const FileCallNotes* notes, const std::string& line_break) {
  const ReportNumber* entry = nullptr;
  for (const ReportNumber& candidate : kReportNumbers) {
    if (candidate.number == number) entry = &candidate;
  }
  std::string line = "tamsk: ";
  if (entry == nullptr) return line + "a failure without a known number (report " + std::to_string(number) + ")" + line_break;
  std::string file;
  bool denied = false;
  if (notes != nullptr) {
    switch (entry->about) {
      case ReportNumber::About::kFailedCall:
        if (notes->last_failure().happened) {
          file = notes->last_failure().path;
          denied = notes->last_failure().code == dos::kAccessDenied;
        }
        break;
      case ReportNumber::About::kTable: file = notes->last_table(); break;
      case ReportNumber::About::kOwnFile: file = notes->last_own_file(); break;
      case ReportNumber::About::kNothing: break;
    }
  }
  if (!file.empty()) line += file + ": ";
  // denied can be set only for a report about a failed call, and an entry without a second text
  // keeps its usual one.
  line += denied && entry->explanation_when_denied != nullptr ? entry->explanation_when_denied : entry->explanation;
  return line + " (report " + std::to_string(number) + ")" + line_break;
}

bool checked_call(int code) {
  if (code == 0) return true;
  run_time_error(code & 0xFF);
  return false;
}

bool write_whole(FileHandle file, std::uint64_t offset, const void* bytes, std::size_t n) {
  std::size_t written = 0;
  if (!checked_call(platform().files->write_at(file, offset, bytes, n, &written))) return false;
  if (written < n) {
    run_time_error(err::kShortWrite);
    return false;
  }
  return true;
}

void read_or_blank(FileHandle file, std::uint64_t offset, std::uint8_t* bytes, std::size_t n, std::uint8_t blank,
                   std::size_t unit) {
  std::size_t got = 0;
  // Reached with false only during a report; setting got to 0 then blanks the whole buffer.
  if (!checked_call(platform().files->read_at(file, offset, bytes, n, &got))) got = 0;
  // Rounds down to whole units, so unit must not be 0: with n 1024, unit 512 and 1000 bytes read,
  // 512 are kept and 512 blanked. The min keeps n - whole from wrapping.
  const std::size_t whole = std::min(got, n) / unit * unit;
  std::memset(bytes + whole, blank, n - whole);
}

}  // namespace tamsk
