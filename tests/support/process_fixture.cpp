/*
 * Installs test doubles as the platform's services before resetting the process state; destruction
 * resets while the doubles are still in place, then restores the saved platform. Program exits and
 * run-time errors come back as plain numbers.
 */
#include "tests/support/process_fixture.h"

#include "console/process_state.h"
#include "console/run_time_error.h"
#include "console/start_up.h"

namespace tamsk::testing {

ProcessTest::ProcessTest(std::size_t pool_capacity, HeldTables held) : native_files_(native_files_form(held)) {
  saved_platform_ = platform();
  Platform& p = platform();
  p.files = &files_;
  p.console = &console_;
  p.exit = &exit_;
  p.keyboard = &keyboard_;
  p.screen = &screen_;
  reset_process(pool_capacity);
}

ProcessTest::~ProcessTest() {
  reset_process(1 << 20);
  platform() = saved_platform_;
}

int ProcessTest::run_program(const std::function<void()>& body) {
  try {
    run_reporting_errors(body);
  } catch (const ExitCalled& exit) {
    return exit.code;
  }
}

int ProcessTest::error_number_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunTimeError& error) {
    // The error ends here unreported, so the flag must not stay set for later calls.
    process_state().report_under_way = false;
    return error.number;
  }
  return -1;
}

}  // namespace tamsk::testing
