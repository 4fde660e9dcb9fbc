// The program entry: makes the process safe to run in, answers --help and
// --version, puts the platform's services in place and starts the run.
#include <string>

#include "app/command_line.h"
#include "app/main_sequence.h"
#include "console/run_time_error.h"
#include "console/start_up.h"
#include "platform/files.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (!tamsk::prepare_process()) {
    // A standard descriptor stays closed, so a table could be opened on it:
    // nothing is opened, and the report goes wherever standard output is.
    const std::string report = tamsk::run_time_error_report(tamsk::dos::kTooManyOpenFiles);
    tamsk::standard_output().write(report.data(), report.size());
    return tamsk::kReportExitCode;
  }
  // The usage and the version open no file: they are written before the
  // platform's services exist.
  const std::string text = tamsk::command_line_text(argc, argv, tamsk::text_line_break());
  if (!text.empty()) {
    tamsk::standard_output().write(text.data(), text.size());
    tamsk::standard_exit().exit(0);
  }
  tamsk::install_platform();
  tamsk::start_up(argc, argv, tamsk::main_sequence);
}
