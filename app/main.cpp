// The program entry: makes the process safe to run in, reads the command
// line, puts the platform's services in place and starts the run.
#include <string>

#include "app/command_line.h"
#include "app/main_sequence.h"
#include "console/run_time_error.h"
#include "console/start_up.h"
#include "platform/files.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const std::string line_break = tamsk::text_line_break();
  if (!tamsk::prepare_process()) {
    // A standard descriptor stays closed, so a table could be opened on it:
    // nothing is opened, and the report goes wherever standard output is.
    const std::string report = tamsk::run_time_error_report(tamsk::dos::kTooManyOpenFiles);
    tamsk::standard_output().write(report.data(), report.size());
    tamsk::standard_output().write_error_line(
        "tamsk: standard input, output or error was closed and could not be opened on the null device; start "
        "tamsk with them open (report 4)" + line_break);
    return tamsk::kReportExitCode;
  }
  // Everything but a run is answered before the platform's services exist,
  // so no file is opened.
  const tamsk::CommandLine command_line = tamsk::parse_command_line(argc, argv, line_break);
  if (command_line.command == tamsk::Command::kHelp || command_line.command == tamsk::Command::kVersion) {
    if (tamsk::write_standard_output(command_line.text)) tamsk::standard_exit().exit(0);
    tamsk::standard_output().write_error_line("tamsk: the text could not be written to standard output" +
                                              line_break);
    tamsk::standard_exit().exit(tamsk::kOutputFailedExitCode);
  }
  if (command_line.command == tamsk::Command::kWrongUsage) {
    tamsk::standard_output().write_error_line(command_line.text);
    tamsk::standard_exit().exit(tamsk::kWrongUsageExitCode);
  }
  if (command_line.command == tamsk::Command::kCheck) {
    tamsk::install_platform(tamsk::TerminalUse::kNever);
    tamsk::start_up(argc, argv, tamsk::check_sequence);
  }
  tamsk::install_platform();
  tamsk::start_up(argc, argv, tamsk::main_sequence);
}
