// The test fixture that gives every test a fresh process: a scratch
// directory as the current directory, the platform's files behind a
// fault-injecting double, standard output captured, an exit that throws, and
// every part of the process-wide state as at start (reset_process,
// app/process_reset.h, with a pool of the test's size).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/process_reset.h"
#include "console/memory_pool.h"
#include "platform/no_terminal.h"
#include "platform/platform.h"
#include "tests/support/faulty_files.h"
#include "tests/support/scratch_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_files.h"
#else
#include "platform/linux/linux_files.h"
#endif

namespace tamsk::testing {

// The platform's own file services, behind the double.
#ifdef _WIN32
using NativeFiles = WindowsFiles;
#else
using NativeFiles = LinuxFiles;
#endif

// How the platform's files hold the tables a test opens: so that the test
// can read their bytes while the program holds them (on Linux without a
// write lease, which the test's own open would break, so that the table
// would count as opened by another program; on Windows with the read
// share), or as the program holds them.
enum class HeldTables { kReadableByTheTest, kAsTheProgramHoldsThem };

#ifdef _WIN32
inline bool native_files_form(HeldTables held) { return held == HeldTables::kReadableByTheTest; }
#else
inline LinuxFiles::Leases native_files_form(HeldTables held) {
  return held == HeldTables::kReadableByTheTest ? LinuxFiles::Leases::kNone
                                                : LinuxFiles::Leases::kWhereTheyCanBeHad;
}
#endif

// Thrown by the test exit in place of ending the process.
struct ExitCalled {
  int code;
};

class ThrowingExit : public ProcessExit {
 public:
  [[noreturn]] void exit(int code) override { throw ExitCalled{code & 0xFF}; }
};

class CapturedConsole : public ConsoleOutput {
 public:
  void write(const char* bytes, std::size_t n) override {
    text.append(bytes, n);
    ++writes;
  }
  void write_error_line(std::string_view line) override { errors.append(line); }
  std::string text;
  int writes = 0;
  std::string errors;  // what went to standard error
};

class ProcessTest : public ::testing::Test {
 protected:
  explicit ProcessTest(std::size_t pool_capacity = MemoryPool::kDefaultCapacity,
                       HeldTables held = HeldTables::kReadableByTheTest);
  ~ProcessTest() override;

  // Runs `body` as the program would run its main sequence and returns the
  // exit code: 0 when it returns, the report's code after a run-time error.
  int run_program(const std::function<void()>& body);
  // The run-time error number that `body` raises, or -1 when it raises none.
  static int error_number_of(const std::function<void()>& body);

  ScratchDir scratch_;
  NativeFiles native_files_;
  FaultyFiles files_{native_files_};
  CapturedConsole console_;
  ThrowingExit exit_;
  NoKeyboard keyboard_;
  NoScreen screen_;
  Platform saved_platform_;
};

}  // namespace tamsk::testing
