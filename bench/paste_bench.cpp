// Pastes 10,000 characters into a question, in a pseudo-terminal that
// answers cursor queries and in one that never does, with standard output
// in a file and on the terminal, and prints how long the question took to
// take them (from the prompt to the answer line) and how many queries it
// sent. A figure, not a test: nothing here fails on a time.
//
// Usage: paste_bench [characters] [repetitions] [driver]   (defaults 10000 5,
// the tests' answer driver)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"

namespace {

using tamsk::testing::PtyOptions;
using tamsk::testing::PtyResult;

struct Case {
  const char* name;
  bool answering;
  bool output_to_terminal;
};

}  // namespace

int main(int argc, char** argv) {
  const int characters = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int repetitions = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const std::string driver = argc > 3 ? argv[3] : TAMSK_ANSWER_DRIVER;
  std::string paste;
  for (int i = 0; i < characters; ++i) paste += static_cast<char>('a' + i % 26);
  const Case cases[] = {
      {"answering, output in a file", true, false},
      {"answering, output on the terminal", true, true},
      {"never answering, output in a file", false, false},
      {"never answering, output on the terminal", false, true},
  };
  std::printf("%d characters pasted into one question, %d runs each\n", characters, repetitions);
  std::printf("%-42s %10s %10s %10s %8s\n", "terminal", "median ms", "min ms", "max ms", "queries");
  for (const Case& c : cases) {
    std::vector<double> times;
    int queries = 0;
    for (int r = 0; r < repetitions; ++r) {
      PtyOptions options;
      options.answer_cursor_queries = c.answering;
      options.output_to_terminal = c.output_to_terminal;
      options.step_limit = std::chrono::milliseconds{120000};
      const PtyResult run = tamsk::testing::run_in_pty(
          {driver, {}, "/"},
          {tamsk::testing::wait_for_output("Fix it? (y/n): "), tamsk::testing::type_keys(paste + "\r"),
           tamsk::testing::wait_for_output("Answer: "), tamsk::testing::wait_for_output("Fix it? (y/n): "),
           tamsk::testing::type_keys("\r")},
          options);
      if (!run.failure.empty() || run.step_ends.size() < 3) {
        std::printf("%-42s failed: %s\n", c.name, run.failure.c_str());
        return 1;
      }
      times.push_back(std::chrono::duration<double, std::milli>(run.step_ends[2] - run.step_ends[0]).count());
      queries = run.cursor_queries;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-42s %10.1f %10.1f %10.1f %8d\n", c.name, times[times.size() / 2], times.front(),
                times.back(), queries);
  }
  return 0;
}
