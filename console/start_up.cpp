/*
 * Prepares the process state, then runs the main sequence so that both return and run-time error
 * leave through exit_process.
 */
#include "console/start_up.h"

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/platform.h"

namespace tamsk {

void exit_process(int code) {
  close_all();
  platform().screen->set_cursor_shape(process_state().saved_cursor_shape);
  end_process(code & 0xFF);
}

void run_reporting_errors(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunTimeError& error) {
    const std::string report = run_time_error_report(error.number);
    platform().console->write(report.data(), report.size());
    exit_process(kReportExitCode);
  }
  // Stands outside the try block, so a RunTimeError raised during this exit would not be reported
  // here.
  exit_process(0);
}

void start_up(int /*argc*/, char** /*argv*/, void (*main_sequence)()) {
  // The operating system's version check always passes here: sharing modes
  // are always available.
  reset_process_state(MemoryPool::kDefaultCapacity);
  // Must precede the main sequence, because exit_process reads this value back.
  process_state().saved_cursor_shape = platform().screen->cursor_shape();
  run_reporting_errors([main_sequence] { main_sequence(); });
}

}  // namespace tamsk
