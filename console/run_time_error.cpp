/*
 * Raises numbered errors and wraps file calls so that their failures become such errors. The first
 * error sets the shared flag and throws; later ones return, which is why the file helpers also
 * need a failure result.
 */
#include "console/run_time_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/process_state.h"
#include "platform/platform.h"

namespace tamsk {

void run_time_error(int number) {
  ProcessState& state = process_state();
  if (state.report_under_way) return;
  state.report_under_way = true;
  throw RunTimeError{number};
}

std::string run_time_error_report(int number) {
  char digits[16];
  // Keeps the low 16 bits: 273 prints as 000273.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number) & 0xFFFFu);
  return std::string("\r\nQUELD Run-Time Error # ") + digits + "\r\n";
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
  if (!checked_call(platform().files->read_at(file, offset, bytes, n, &got))) got = 0;
  // With unit 512, n 2048 and 1300 bytes read, `whole` is 1024: the partly read third unit is
  // blanked with the rest.
  const std::size_t whole = std::min(got, n) / unit * unit;
  std::memset(bytes + whole, blank, n - whole);
}

}  // namespace tamsk
