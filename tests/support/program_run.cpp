/*
 * Runs the program as a child process in a given directory and returns its exit code or signal
 * with all it wrote. Output goes to temporary files rather than pipes, so the child cannot block
 * on a full pipe while the parent waits for it to end.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/scratch_dir.h"

namespace tamsk::testing {

const std::string& program_under_test() {
  // Read once, so a later change of the variable has no effect; an empty value counts as unset.
  static const std::string program = [] {
    const char* named = std::getenv("TAMSK_PROGRAM");
    return std::string(named != nullptr && *named != '\0' ? named : TAMSK_BINARY);
  }();
  return program;
}

ProgramResult run_tamsk(const std::string& directory, const std::vector<std::string>& arguments) {
  char out_pattern[] = "/tmp/tamsk_out_XXXXXX";
  char err_pattern[] = "/tmp/tamsk_err_XXXXXX";
  int out = ::mkstemp(out_pattern);
  ProgramResult result;
  if (out < 0) return result;
  int err = ::mkstemp(err_pattern);
  if (err < 0) {
    ::close(out);
    ::unlink(out_pattern);
    return result;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // no controlling terminal
    // Exit codes 120 and 121 mark a failed chdir and a failed execv. _exit keeps the child from
    // running exit handlers or flushing buffers copied from the test process.
    if (::chdir(directory.c_str()) != 0) ::_exit(120);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string program = program_under_test();
    argv.push_back(program.data());
    // execv takes pointers to non-const characters, so argv points into these copies, which must
    // live until the call.
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out);
  ::close(err);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  auto bytes = read_file(out_pattern);
  result.output.assign(bytes.begin(), bytes.end());
  bytes = read_file(err_pattern);
  result.errors.assign(bytes.begin(), bytes.end());
  ::unlink(out_pattern);
  ::unlink(err_pattern);
  return result;
}

}  // namespace tamsk::testing
