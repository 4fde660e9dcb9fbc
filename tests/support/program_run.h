// Runs the built program as a separate process, in a chosen directory, with
// standard output and standard error in files and without a controlling
// terminal.
#pragma once

#include <string>
#include <vector>

namespace tamsk::testing {

struct ProgramResult {
  int exit_code = -1;      // -1 when it did not exit normally
  int signal = 0;          // the signal that ended it, if any
  std::string output;      // every byte written to standard output
  std::string errors;      // every byte written to standard error
};

// The program the end-to-end tests run: the one that the environment
// variable TAMSK_PROGRAM names when it is set (the static build, which the
// tests run a second time), otherwise the build's tamsk.
const std::string& program_under_test();

ProgramResult run_tamsk(const std::string& directory, const std::vector<std::string>& arguments = {});

}  // namespace tamsk::testing
