// Start-up and the exit sequence: the process around the main sequence.
#pragma once

#include <functional>

namespace tamsk {

// Ends the process: closes every table still open (close_all), removes the
// private directory of the run's own files if one was made
// (Files::make_private_directory), puts the cursor shape and the terminal
// back, and exits with the low byte of `code`. Writes nothing.
[[noreturn]] void exit_process(int code);

// Runs `body`; when it returns, exit_process(0). A run-time error raised in it
// is caught here, its report is written to standard output and its
// explanation (report_explanation) to standard error, and
// exit_process(kReportExitCode) follows. Never returns.
[[noreturn]] void run_reporting_errors(const std::function<void()>& body);

// The program's start: ignores the arguments, saves the cursor shape, sets up
// the memory pool, puts a FileCallNotes in front of the platform's files for
// the reports' explanations, and runs `main_sequence` through
// run_reporting_errors.
// REQUIRES: the platform instances are in place.
[[noreturn]] void start_up(int argc, char** argv, void (*main_sequence)());

}  // namespace tamsk
