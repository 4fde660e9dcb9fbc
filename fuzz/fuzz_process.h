// The process around one fuzz input: the Linux files in a scratch directory,
// a console that discards, an exit that throws instead of ending the process,
// and the process state reset between inputs (reset_process, the same reset
// as the tests'). The body runs inside the program's run-time error
// boundary, so a numbered report ends the input the way it ends a run: the
// exit sequence closes every table still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tests/support/faulty_files.h"

namespace tamsk::fuzzing {

// One input's stay in the scratch directory: sets up the platform and the
// directory on first use, resets the process state, and makes the scratch
// directory the current directory until the scope ends (libFuzzer reads and
// writes its corpus relative to its own directory between inputs).
class InputScope {
 public:
  explicit InputScope(std::size_t pool_capacity = std::size_t{4} << 20);
  ~InputScope();
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
};

// The file services of the current input: the Linux files behind a fresh
// fault-injecting double with no fault set.
testing::FaultyFiles& input_files();

// Runs `body` as the program runs its main sequence; returns the exit code
// (0 when it returned, 2 after a report). Aborts when the exit sequence
// leaves a table open.
int run_as_program(const std::function<void()>& body);

// Writes `n` bytes to the file `name` of the scratch directory (the current
// directory), replacing it.
void write_input_file(const char* name, const std::uint8_t* data, std::size_t n);

}  // namespace tamsk::fuzzing
