// The decision to wait for a key before the console window closes.
#include "platform/windows/close_wait.h"

#include <gtest/gtest.h>

namespace tamsk {
namespace {

TEST(CloseWait, OnlyAConsoleOfItsOwnThatShowsTheOutputWaits) {
  struct Case {
    unsigned long console_processes;
    bool output_is_console;
    bool waits;
  };
  const Case cases[] = {
      {1, true, true},    // started from Explorer
      {1, false, false},  // its own console, output into a file or a pipe
      {2, true, false},   // started from cmd, PowerShell or a batch file
      {3, true, false},   // a batch file started by cmd /c
      {0, false, false},  // no console at all
      {0, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wait_before_close(c.console_processes, c.output_is_console), c.waits)
        << c.console_processes << " processes, output on the console " << c.output_is_console;
  }
}

}  // namespace
}  // namespace tamsk
