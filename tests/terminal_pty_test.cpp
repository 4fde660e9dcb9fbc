// The yes/no question on a real pseudo-terminal, end to end: keys typed on
// the terminal, cursor reports answered there, standard output in a file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

const std::string kPrompt = "Fix it? (y/n): ";
const std::string kQuestion = "\r\n" + kPrompt;

class TerminalPtyTest : public ::testing::Test {
 protected:
  PtyProgram driver() const { return {TAMSK_ANSWER_DRIVER, {}, scratch_.path()}; }

  static void expect_clean_end(const PtyResult& r) {
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.settings_restored);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "cursor movement in the output file";
  }

  ScratchDir scratch_;
};

// The terminal's cursor stays where the model put it, since the echo goes to
// the file: the field starts on 9:15, and the editor's moves follow the
// positions the terminal reports.
TEST_F(TerminalPtyTest, EditingKeysOnARealTerminal) {
  PtyOptions options;
  options.start_row = 9;
  options.start_column = 15;
  const PtyResult r = run_in_pty(
      driver(),
      {wait_for_output(kPrompt),
       // a b, Left Left, Del, x, End, Backspace (DEL byte), Y, Enter
       type_keys("ab\x1b[D\x1bOD\x1b[3~x\x1b[F\x7fY\r"),
       wait_for_output(kPrompt),
       // n o, Home, Ins, y (put in front), Enter as a line feed
       type_keys("no\x1b[1~\x1b[2~y\n")},
      options);
  expect_clean_end(r);
  EXPECT_EQ(r.output, kQuestion + "ab" + "b " + "x" + " " + "Y" + "\r" + "\r\nAnswer: [Y] yes" +
                          kQuestion + "no" + "nno" + "y" + "\r" + "\r\nAnswer: [yn] no");
  // Every query and move went to the terminal: the field start, Left
  // twice from 9:15, Del's read and set-back, Backspace's Left and Del; then
  // the second field start, Home, and the insert's read and set-back.
  const std::string ask = "\x1b[6n";
  EXPECT_EQ(r.terminal, ask + ask + "\x1b[10;15H" + ask + "\x1b[10;14H" + ask + "\x1b[10;14H" + ask +
                            "\x1b[10;13H" + ask + "\x1b[10;13H" + ask + "\x1b[10;13H" + ask +
                            "\x1b[10;13H");
  EXPECT_EQ(r.cursor_queries, 8);
}

TEST_F(TerminalPtyTest, EscCancelsAndAltCombinationsAreIgnored) {
  const PtyResult r = run_in_pty(driver(), {wait_for_output(kPrompt),
                                            type_keys("y\x1b"),  // a lone Esc: nothing follows
                                            wait_for_output(kPrompt),
                                            type_keys("\x1bxyes\x1b[99~\r")});
  expect_clean_end(r);
  EXPECT_EQ(r.output, kQuestion + "y\r" + "\r\nAnswer: [-] no" + kQuestion + "yes\r" +
                          "\r\nAnswer: [ye] no");
}

TEST_F(TerminalPtyTest, TerminalWithoutCursorReportsDoesNotHang) {
  PtyOptions options;
  options.answer_cursor_queries = false;
  const PtyResult r = run_in_pty(driver(),
                                 {wait_for_output(kPrompt), type_keys("Y\x1b[D\r"),
                                  wait_for_output(kPrompt), type_keys("q\r")},
                                 options);
  expect_clean_end(r);
  EXPECT_EQ(r.output, kQuestion + "Y\r" + "\r\nAnswer: [Y] yes" + kQuestion + "q\r" +
                          "\r\nAnswer: [q] no");
  EXPECT_GE(r.cursor_queries, 2);
}

TEST_F(TerminalPtyTest, EndingSignalsRestoreTheTerminal) {
  struct Case {
    const char* name;
    PtyStep step;
    int signal_number;
  };
  const Case cases[] = {
      {"ctrl-c", type_keys("ab\x03"), SIGINT},
      {"ctrl-backslash", type_keys("\x1c"), SIGQUIT},
      {"sigterm", send_signal(SIGTERM), SIGTERM},
      {"sighup", send_signal(SIGHUP), SIGHUP},
  };
  for (const Case& c : cases) {
    const PtyResult r = run_in_pty(driver(), {wait_for_output(kPrompt), c.step});
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.signal, c.signal_number) << c.name;
    EXPECT_TRUE(r.settings_restored) << c.name;
  }
}

TEST_F(TerminalPtyTest, WithoutATerminalEveryQuestionIsCancelled) {
  const PtyResult r = run_without_terminal(driver());
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kQuestion + "\r" + "\r\nAnswer: [-] no" + kQuestion + "\r" +
                          "\r\nAnswer: [-] no");
}

}  // namespace
}  // namespace tamsk::testing
