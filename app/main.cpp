// The program entry: makes the process safe to run in, puts the platform's
// services in place and starts the run.
#include <string>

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
  tamsk::install_platform();
  tamsk::start_up(argc, argv, tamsk::main_sequence);
}
