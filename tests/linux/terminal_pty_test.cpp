// The yes/no question on a real pseudo-terminal, end to end: keys typed on
// the terminal, cursor reports answered there, standard output in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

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

  // The last `n` lines written on the model's screen, without the unwritten
  // places behind them.
  static std::vector<std::string> screen_lines(const PtyResult& r, std::size_t n) {
    std::vector<std::string> lines;
    for (std::string row : r.screen) {
      row.erase(row.find_last_not_of('.') + 1);
      lines.push_back(row);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
  }

  ScratchDir scratch_;
};

// Standard output in a file: the file gets the question, the echo and the
// editor's rewriting, never a cursor movement; the terminal shows the same
// as it does with standard output on it, the editing keys moving the cursor
// there, where the field starts at 9:15.
TEST_F(TerminalPtyTest, EditingKeysOnARealTerminal) {
  const std::vector<PtyStep> steps = {
      wait_for_terminal(kPrompt),
      // a b, Left Left, Del, x, End, Backspace (DEL byte), Y, Enter
      type_keys("ab\x1b[D\x1bOD\x1b[3~x\x1b[F\x7fY\r"),
      wait_for_terminal("Answer: [Y] yes"),
      wait_for_terminal(kPrompt),
      // n o, Home, Ins, y (put in front), Enter as a line feed
      type_keys("no\x1b[1~\x1b[2~y\n"),
      wait_for_terminal("Answer: [yn] no")};
  PtyOptions options;
  options.start_row = 9;
  options.start_column = 15;
  const PtyResult r = run_in_pty(driver(), steps, options);
  expect_clean_end(r);
  EXPECT_EQ(r.output, kQuestion + "ab" + "b " + "x" + " " + "Y" + "\r" + "\r\nAnswer: [Y] yes" +
                          kQuestion + "no" + "nno" + "y" + "\r" + "\r\nAnswer: [yn] no");
  options.output_to_terminal = true;
  const PtyResult on_terminal = run_in_pty(driver(), steps, options);
  expect_clean_end(on_terminal);
  EXPECT_EQ(screen_lines(r, 4), (std::vector<std::string>{kPrompt + "Y ", "Answer: [Y] yes", kPrompt + "yno",
                                                          "Answer: [yn] no"}));
  EXPECT_EQ(r.screen, on_terminal.screen);
  EXPECT_EQ(r.cursor_row, on_terminal.cursor_row);
  EXPECT_EQ(r.cursor_column, on_terminal.cursor_column);
}

// Where the question shows, by where standard output goes: a file or
// /dev/null, where the terminal shows all that is written; a pipe whose
// reader shows it (tee); one whose reader does not (grep, cat into a file, a
// reader that has gone), where the terminal shows each question and its
// reply itself. Either way each stands once on the terminal's screen, and
// what goes into the file or the pipe is the same bytes. The keys are typed
// the moment a question shows.
TEST_F(TerminalPtyTest, EveryQuestionIsSeenOnceOnTheTerminal) {
  const std::string stream = kQuestion + "y\r" + "\r\nAnswer: [y] yes" + kQuestion + "n\r" + "\r\nAnswer: [n] no";
  const std::vector<std::string> all = {kPrompt + "y", "Answer: [y] yes", kPrompt + "n", "Answer: [n] no"};
  const std::vector<std::string> questions = {kPrompt + "y", kPrompt + "n"};
  struct Case {
    const char* name;
    std::string command;  // run by sh with the driver as $0
    std::vector<std::string> seen;
    std::string log;  // what the file "log" holds, when it is made
  };
  const Case cases[] = {
      {"into a file", "exec \"$0\" >log", all, stream},
      {"into /dev/null", "exec \"$0\" >/dev/null", all, ""},
      {"through tee", "\"$0\" | tee log", all, stream},
      {"through grep", "\"$0\" | grep -a Answer >log", questions, "Answer: [y] yes\r\nAnswer: [n] no\n"},
      {"through cat into a file", "\"$0\" | cat >log", questions, stream},
      {"to a reader that has gone", "\"$0\" | true", questions, ""},
  };
  PtyOptions options;
  options.output_to_terminal = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PtyResult r = run_in_pty({"/bin/sh", {"-c", c.command, TAMSK_ANSWER_DRIVER}, scratch_.path()},
                                   {wait_for_terminal(kPrompt), check_settings(), type_keys("y\r"),
                                    wait_for_terminal(kPrompt), check_settings(), type_keys("n\r")},
                                   options);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.settings_restored);
    // The terminal is out of line mode before the question shows, so that
    // keys typed the moment it appears are never echoed by the terminal.
    EXPECT_EQ(r.settings_checks, (std::vector<bool>{false, false}));
    std::vector<std::string> lines = screen_lines(r, 25);
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    EXPECT_EQ(lines, c.seen);
    EXPECT_EQ(file_exists("log"), !c.log.empty());
    if (file_exists("log")) {
      const std::vector<std::uint8_t> bytes = read_file("log");
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.log);
      std::remove("log");
    }
  }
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

// Reports split across reads within their bound, and reports that come after
// it, on a terminal that shows standard output (so each question asks
// afresh): the answers are exactly the keys typed. A split report taken as
// Esc would cancel the second question and let the first "y" stand; report
// bytes taken as keys would land in the field.
TEST_F(TerminalPtyTest, SplitAndLateCursorReportsAreNeverKeys) {
  struct Case {
    const char* name;
    int delay_ms;
    int split_ms;
    int queries;  // a report after its bound: the terminal is not asked again
  };
  const Case cases[] = {
      {"on time", 0, 0, 2},
      {"split, the rest 100 ms behind its ESC", 0, 100, 2},
      {"late", 300, 0, 1},
      {"late, its ESC alone while a key is read", 300, 100, 1},
  };
  for (const Case& c : cases) {
    PtyOptions options;
    options.output_to_terminal = true;
    options.report_delay = std::chrono::milliseconds{c.delay_ms};
    options.report_split = std::chrono::milliseconds{c.split_ms};
    // A key comes after the report it follows, never inside it: a terminal
    // writes its report whole, and a slow line keeps the order. The first
    // "y" comes before a late report's ESC, the Enter after its rest.
    const auto wait = [](int ms) { return pause_for(std::chrono::milliseconds{ms}); };
    const PtyResult r = run_in_pty(driver(),
                                   {wait_for_output(kPrompt), wait(150), type_keys("y"), wait(600),
                                    type_keys("\r"), wait_for_output(kPrompt), wait(150),
                                    type_keys("n"), wait(300), type_keys("\r")},
                                   options);
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_TRUE(r.settings_restored) << c.name;
    EXPECT_EQ(screen_lines(r, 4), (std::vector<std::string>{kPrompt + "y", "Answer: [y] yes",
                                                            kPrompt + "n", "Answer: [n] no"}))
        << c.name;
    EXPECT_EQ(r.cursor_queries, c.queries) << c.name;
  }
}

// Editing that wraps across a row, on a terminal that answers and on one
// that never does, with standard output on the terminal: the silent one is
// asked once, its cursor is followed from what is written and moved
// relatively, and the screen ends exactly as on the answering one. With
// TERM unset or "dumb" the terminal, answering or not, is never asked.
TEST_F(TerminalPtyTest, ATerminalThatNeverAnswersEditsLikeOneThatDoes) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += static_cast<char>('a' + i % 26);
  // 70 characters from 10:15 wrap to 11:5. Home, X over the first, End,
  // Backspace, Left twice, Backspace: the text loses its 70th and 67th.
  const std::string keys = text + "\x1b[HX\x1b[F\x7f\x1b[D\x1b[D\x7f\r";
  const std::string kept = "X" + text.substr(1, 65) + text.substr(67, 2);
  struct Case {
    const char* name;
    bool answering;
    std::string term;  // "TERM" alone: unset
    int queries;
  };
  // Answering: the field starts, End after typing, the second field start.
  const Case cases[] = {
      {"silent", false, "TERM=xterm", 1},
      {"answering", true, "TERM=xterm", 3},
      {"answering, TERM=dumb", true, "TERM=dumb", 0},
      {"answering, TERM unset", true, "TERM", 0},
      {"answering, TERM empty", true, "TERM=", 0},
  };
  std::vector<PtyResult> runs;
  for (const Case& c : cases) {
    PtyOptions options;
    options.output_to_terminal = true;
    options.answer_cursor_queries = c.answering;
    options.child.environment = {c.term};
    runs.push_back(run_in_pty(driver(), {wait_for_output(kPrompt), wait_for_key_mode(), type_keys(keys),
                                         wait_for_output(kPrompt), wait_for_key_mode(), type_keys("\r")},
                              options));
    const PtyResult& r = runs.back();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.settings_restored);
    // The reply stands on two rows, the second with the two blanks left by
    // the deletes.
    EXPECT_EQ(screen_lines(r, 5), (std::vector<std::string>{kPrompt + kept.substr(0, 65),
                                                            kept.substr(65) + "  ", "Answer: [Xb] no",
                                                            kPrompt, "Answer: [] no"}));
    EXPECT_EQ(r.cursor_queries, c.queries);
    EXPECT_EQ(r.screen, runs[0].screen);
    EXPECT_EQ(r.cursor_row, runs[0].cursor_row);
    EXPECT_EQ(r.cursor_column, runs[0].cursor_column);
  }
}

// 300 characters pasted into a field of 255 places: from the 255th on, each
// replaces the last one; its set-back leaves the position known, so the
// terminal is not asked for every character.
TEST_F(TerminalPtyTest, APasteAsksOnlyWhereThePositionIsNotKnown) {
  std::string paste;
  for (int i = 0; i < 300; ++i) paste += static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    bool answering;
    bool output_to_terminal;
    int queries;
  };
  const Case cases[] = {
      // both field starts and the 255th place: the terminal shows the text
      // written to the file too
      {"answering, output in a file", true, false, 3},
      {"answering, output on the terminal", true, true, 3},
      {"silent, output in a file", false, false, 1},
      {"silent, output on the terminal", false, true, 1},
  };
  for (const Case& c : cases) {
    PtyOptions options;
    options.answer_cursor_queries = c.answering;
    options.output_to_terminal = c.output_to_terminal;
    const PtyResult r = run_in_pty(driver(), {wait_for_output(kPrompt), type_keys(paste + "\r"),
                                              wait_for_output(kPrompt), type_keys("\r")},
                                   options);
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.cursor_queries, c.queries) << c.name;
    const std::string& shown = c.output_to_terminal ? r.terminal : r.output;
    EXPECT_NE(shown.find("Answer: [ab] no"), std::string::npos) << c.name;
  }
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
      {"sigusr1", send_signal(SIGUSR1), SIGUSR1},
      {"sigxcpu", send_signal(SIGXCPU), SIGXCPU},
#if !defined(__SANITIZE_ADDRESS__)
      // A fault: under the sanitizers their own handler reports it instead.
      {"sigsegv", send_signal(SIGSEGV), SIGSEGV},
#endif
  };
  for (const Case& c : cases) {
    const PtyResult r = run_in_pty(driver(), {wait_for_output(kPrompt), c.step});
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.signal, c.signal_number) << c.name;
    EXPECT_TRUE(r.settings_restored) << c.name;
  }
}

// The input ends at the second question after a yes at the first: the
// terminal hangs up (SIGHUP ignored, as under nohup), or sends its
// end-of-file character, Ctrl-D, as a user or script(1) at the end of its
// input does. The reply never given is an empty answer, not the earlier "y";
// keys typed before the end without Enter are no reply either, and keys
// behind Ctrl-D are not read.
TEST_F(TerminalPtyTest, EndOfInputAnswersNoAndNeverRepeatsTheEarlierReply) {
  struct Case {
    const char* name;
    std::string typed;
    PtyStep end;
  };
  const Case cases[] = {
      {"hang-up", "", hang_up()},
      {"hang-up after y", "y", hang_up()},
      {"Ctrl-D", "", type_keys("\x04")},
      {"Ctrl-D after y, y Enter behind it", "y", type_keys("\x04y\r")},
  };
  for (const Case& c : cases) {
    PtyOptions options;
    options.child.ignored_signals = {SIGHUP};
    const PtyResult r = run_in_pty(driver(), {wait_for_output(kPrompt), type_keys("y\r"),
                                              wait_for_output(kPrompt), type_keys(c.typed),
                                              pause_for(std::chrono::milliseconds{100}), c.end},
                                   options);
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.output, kQuestion + "y\r" + "\r\nAnswer: [y] yes" + kQuestion + c.typed + "\r" +
                            "\r\nAnswer: [] no")
        << c.name;
  }
}

// Ctrl-Z at a question under a job-control shell: the settings are back
// while the job is stopped; after fg the question is shown again on the
// terminal with what was typed so far (never in the output file), the keys
// are read in key mode again, unechoed, and the reply goes on from there.
TEST_F(TerminalPtyTest, CtrlZStopsWithTheSettingsBackAndFgShowsTheQuestionAgain) {
  const std::string script = "set -m; \"$0\"; echo stopped=$?; read go; fg; echo status=$?";
  const PtyResult r = run_in_pty(
      {"/bin/sh", {"-c", script, TAMSK_ANSWER_DRIVER}, scratch_.path()},
      {wait_for_output(kPrompt), type_keys("x"), pause_for(std::chrono::milliseconds{100}),
       type_keys("\x1a"), wait_for_output("stopped="), check_settings(), type_keys("go\n"),
       wait_for_terminal("go"), wait_for_terminal(kPrompt), pause_for(std::chrono::milliseconds{200}),
       check_settings(), type_keys("y\r"),
       wait_for_output(kPrompt), type_keys("n\r"), wait_for_output("status=")});
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.settings_checks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(r.settings_restored);
  EXPECT_NE(r.output.find(kQuestion + "xstopped=148\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("y\r\r\nAnswer: [xy] no" + kQuestion + "n\r\r\nAnswer: [n] no"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("status=0"), std::string::npos);
  // Asked twice, and never shown again in the file.
  EXPECT_EQ(r.output.find(kPrompt, r.output.find(kPrompt) + 1), r.output.rfind(kPrompt)) << r.output;
  // After the shell's echo of "go": the question again with the x, the y
  // behind it once (no echo of the terminal's own), and no report.
  const std::size_t resumed = r.terminal.find("go");
  ASSERT_NE(resumed, std::string::npos);
  EXPECT_NE(r.terminal.find("\r\n" + kPrompt, resumed), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find("R", resumed), std::string::npos) << r.terminal;
  EXPECT_EQ(screen_lines(r, 4), (std::vector<std::string>{kPrompt + "xy", "Answer: [xy] no", kPrompt + "n",
                                                          "Answer: [n] no"}));
}

// A background job that has to ask: with SIGTTOU at its default it is
// stopped before it touches the terminal, and asks once brought to the
// foreground; with SIGTTOU and SIGTTIN ignored, or in a process group that
// no shell waits for (where the terminal refuses the change), it leaves the
// terminal alone, reads no key and every answer is no.
TEST_F(TerminalPtyTest, ABackgroundRunNeverTakesTheTerminalFromTheForeground) {
  const std::string stopped =
      "set -m; \"$0\" & i=0; while [ $i -lt 500 ] && [ \"$(cut -d' ' -f3 /proc/$!/stat)\" != T ]; "
      "do sleep 0.01; i=$((i+1)); done; echo waiting; read go; fg; echo status=$?";
  {
    const PtyResult r = run_in_pty(
        {"/bin/sh", {"-c", stopped, TAMSK_ANSWER_DRIVER}, scratch_.path()},
        {wait_for_output("waiting"), check_settings(), type_keys("go\n"), wait_for_terminal("\x1b[6n"),
         type_keys("y\r"), wait_for_output(kPrompt), type_keys("n\r"),
         wait_for_output("status=")});
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.settings_checks, std::vector<bool>{true});
    EXPECT_TRUE(r.settings_restored);
    EXPECT_NE(r.output.find("Answer: [y] yes" + kQuestion + "n\r\r\nAnswer: [n] no"),
              std::string::npos)
        << r.output;
  }
  // Keys typed ahead stay for the shell, which reads them after the job.
  // The orphaned job starts the program only once its process group has
  // left the foreground (fields 5 and 8 of its stat: its group and the
  // terminal's foreground group), which happens when the subshell that
  // started it has ended and the shell has taken the terminal back.
  const std::string then_read = "; read line; echo line=$line";
  const std::string cases[] = {
      "set -m; sh -c 'trap \"\" TTOU TTIN; exec \"$0\"' \"$0\" & wait $!; echo status=$?" + then_read,
      "set -m; (sh -c 'i=0; while [ \"$(cut -d\" \" -f5 /proc/$$/stat)\" = "
      "\"$(cut -d\" \" -f8 /proc/$$/stat)\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; "
      "\"$0\"; echo status=$?; : > done' \"$0\" &); i=0; "
      "while [ ! -f done ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done" + then_read,
  };
  for (const std::string& script : cases) {
    const PtyResult r = run_in_pty({"/bin/sh", {"-c", script, TAMSK_ANSWER_DRIVER}, scratch_.path()},
                                   {type_keys("y\r"), wait_for_output("status="), check_settings(),
                                    wait_for_output("line=y")});
    EXPECT_EQ(r.failure, "") << script;
    EXPECT_EQ(r.settings_checks, std::vector<bool>{true}) << script;
    EXPECT_EQ(r.cursor_queries, 0) << script;
    EXPECT_NE(r.output.find(kQuestion + "\r\r\nAnswer: [] no" + kQuestion + "\r\r\nAnswer: [] no" +
                            "status=0"),
              std::string::npos)
        << script << ": " << r.output;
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
