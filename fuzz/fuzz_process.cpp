#include "fuzz/fuzz_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/process_reset.h"
#include "console/close_list.h"
#include "console/process_state.h"
#include "console/start_up.h"
#include "platform/linux/linux_files.h"
#include "platform/no_terminal.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"
#include <unistd.h>

namespace tamsk::fuzzing {
namespace {

struct ExitCalled {
  int code;
};

class ThrowingExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override { throw ExitCalled{code & 0xFF}; }
};

class DiscardingConsole : public ConsoleOutput {
 public:
  void write(const char*, std::size_t) override {}
};

struct FuzzProcess {
  std::string home;     // the fuzzer's own directory
  std::string scratch;  // where the inputs' files are written
  LinuxFiles linux_files;
  std::optional<testing::FaultyFiles> files;
  DiscardingConsole console;
  ThrowingExit exit;
  NoKeyboard keyboard;
  NoScreen screen;

  FuzzProcess() {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) std::abort();
    home = cwd;
    char pattern[] = "/tmp/tamsk_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratch = pattern;
    Platform& p = platform();
    p.console = &console;
    p.exit = &exit;
    p.keyboard = &keyboard;
    p.screen = &screen;
  }
};

FuzzProcess* process = nullptr;

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(process->scratch, ignored);
}

}  // namespace

InputScope::InputScope(std::size_t pool_capacity) {
  if (process == nullptr) {
    process = new FuzzProcess;  // lives as long as the fuzzer
    std::atexit(remove_scratch);
  }
  if (::chdir(process->scratch.c_str()) != 0) std::abort();
  // What the previous input left is closed through its own double, before a
  // fresh one (whose call log starts empty) takes its place.
  reset_process(pool_capacity);
  process->files.emplace(process->linux_files);
  platform().files = &*process->files;
}

InputScope::~InputScope() {
  if (::chdir(process->home.c_str()) != 0) std::abort();
}

testing::FaultyFiles& input_files() { return *process->files; }

int run_as_program(const std::function<void()>& body) {
  int code = -1;
  try {
    run_reporting_errors(body);
  } catch (const ExitCalled& exit) {
    code = exit.code;
  }
  // The exit sequence must have closed everything, whatever the bytes were.
  if (process_state().close_list.entries_in_use() != 0) {
    std::fprintf(stderr, "a table is still in the close list after the exit\n");
    std::abort();
  }
  return code;
}

void write_input_file(const char* name, const std::uint8_t* data, std::size_t n) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  if (n != 0 && std::fwrite(data, 1, n, file) != n) std::abort();
  std::fclose(file);
}

}  // namespace tamsk::fuzzing
