#include "console/run_time_error.h"

#include <cstdio>

#include "console/process_state.h"

namespace tamsk {

void run_time_error(int number) {
  ProcessState& state = process_state();
  if (state.report_under_way) return;
  state.report_under_way = true;
  throw RunTimeError{number};
}

std::string run_time_error_report(int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number) & 0xFFFFu);
  return std::string("\r\nQUELD Run-Time Error # ") + digits + "\r\n";
}

bool checked_call(int code) {
  if (code == 0) return true;
  run_time_error(code & 0xFF);
  return false;
}

}  // namespace tamsk
