// Runs a program in a new pseudo-terminal, as a user at a terminal would
// run it with standard output redirected to a file (or shown on the
// terminal): types keys on the terminal, answers the program's
// cursor-position queries (on time, split, late or never), keeps a model of
// the screen, and reports what the program wrote and whether it left the
// terminal's settings as it found them. Also runs a program with no
// controlling terminal at all.
//
// Every wait is bounded: a step that does not complete within
// PtyOptions::step_limit, or a program that does not end within
// PtyOptions::exit_limit, is killed (SIGKILL) and reported in `failure`.
//
// Example:
//   PtyResult r = run_in_pty({program_under_test(), {}, dir},
//                            {wait_for_output("Fix it? (y/n): "), type_keys("y\r")});
//   EXPECT_EQ(r.failure, "");
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_TRUE(r.settings_restored);
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tamsk::testing {

struct PtyProgram {
  std::string path;                     // the executable
  std::vector<std::string> arguments;   // argv[1] onward
  std::string directory = ".";          // its working directory
};

// One step of the script, run in order. Build steps with the functions below.
struct PtyStep {
  enum class Kind { kWaitForOutput, kWaitForTerminal, kWaitForKeyMode, kTypeKeys, kPause, kSendSignal,
                    kHangUp, kCheckSettings, kRunAction };
  Kind kind = Kind::kPause;
  std::string text;
  std::chrono::milliseconds duration{0};
  int signal_number = 0;
  std::function<void()> action;
};

// Waits until `text` appears in the output file behind the place where the
// previous wait_for_output matched (so a prompt asked twice is waited for
// twice). Fails when the program ends first or the step limit passes.
PtyStep wait_for_output(std::string text);
// The same for what the program writes to the terminal (its queries and
// moves, and with output_to_terminal everything), with its own place.
PtyStep wait_for_terminal(std::string text);
// Waits until the program has taken the terminal out of line mode (no echo,
// no line editing), as it does when it reads its first key: keys typed
// after this reach the program alone, never the terminal's own echo, however
// slowly the program came to its first read (a loaded machine, an emulator).
PtyStep wait_for_key_mode();
// Writes `bytes` to the terminal, as keys typed at once, as fast as the
// terminal takes them, answering queries meanwhile. A lone ESC that must
// count as the Esc key should be the last byte before a wait_for_output (or
// be followed by a pause well above 50 ms), so that it is not taken together
// with the next key.
PtyStep type_keys(std::string bytes);
// Lets the program run for `duration`, answering cursor queries meanwhile.
PtyStep pause_for(std::chrono::milliseconds duration);
// Sends a signal to the program.
PtyStep send_signal(int signal_number);
// Runs `action` in the test's own process, then goes on (to change a file
// while the program waits at a question, as another program would).
PtyStep run_action(std::function<void()> action);
// Closes the terminal's master side: the program's terminal hangs up.
PtyStep hang_up();
// Records in PtyResult::settings_checks whether the terminal's settings are
// at that moment those it started with.
PtyStep check_settings();

// What the child does before it runs the program.
struct ChildSetup {
  // The program's environment is the test's with TERM=xterm and LANG=C and
  // without LC_ALL and LC_CTYPE, then these: "NAME=value" sets, "NAME"
  // alone removes.
  std::vector<std::string> environment;
  int umask = -1;                       // set, when not -1
  std::vector<int> closed_descriptors;  // closed after standard output is set
  std::vector<int> ignored_signals;     // set to SIG_IGN
  std::vector<int> blocked_signals;     // held back in the mask it starts with
  int file_limit = -1;                  // RLIMIT_NOFILE, when not -1
  // RLIMIT_FSIZE in bytes, when not -1, with SIGXFSZ at its default action
  // (as a shell's ulimit -f leaves it), whatever the test process inherited.
  long long size_limit = -1;
  // The user and group the program runs as (no other groups), when not -1:
  // for a test run by root. A child that cannot take them ends with 122.
  int user_id = -1;
};

struct PtyOptions {
  // The terminal's cursor, counted from 0, when the program starts. The model
  // moves it by what the program writes to the terminal itself: ESC [ r ; c H
  // sets it, ESC [ n A, B, C, D move it, printable bytes are put on an 80 by
  // 25 screen and advance it (wrapping, scrolling on the last row), CR, LF,
  // TAB and BS move it.
  int start_row = 9;
  int start_column = 0;
  // When true, standard output is the terminal itself, not a file: `output`
  // stays empty and wait_for_output looks at what the terminal received.
  bool output_to_terminal = false;
  // When false, ESC [ 6 n goes unanswered, as on a terminal without reports;
  // when answered_queries_limit is not -1, every query after that many.
  bool answer_cursor_queries = true;
  int answered_queries_limit = -1;
  // What a cursor report begins with: ESC [, or CSI as an 8-bit control
  // ("\x9b", or "\xc2\x9b" as a UTF-8 terminal sends it).
  std::string report_introducer = "\x1b[";
  // When true, the terminal also answers what else xterm answers, as soon as
  // it is sent: ENQ with `answerback`, DECRQSS for the graphic rendition
  // (ESC P $ q m ESC \), XTVERSION (ESC [ > q, ESC [ > 0 q), the colour
  // queries OSC 10 and 11 ending in BEL or ST; and ESC SP G (S8C1T) makes
  // its later answers and reports begin with 8-bit controls.
  bool answer_other_queries = false;
  std::string answerback = "y";
  // When true, the screen takes UTF-8: a character of several bytes takes
  // one column, and its cell holds all its bytes.
  bool utf8_screen = false;
  // A report is sent this long after its query...
  std::chrono::milliseconds report_delay{0};
  // ... and, when this is not 0, as its ESC alone and the rest this much
  // later.
  std::chrono::milliseconds report_split{0};
  ChildSetup child;
  std::chrono::milliseconds step_limit{10000};
  std::chrono::milliseconds exit_limit{10000};
};

struct PtyResult {
  int exit_code = -1;         // -1 when it did not exit normally
  int signal = 0;             // the signal that ended it, 0 if none
  std::string output;         // every byte of the standard output file
  std::string terminal;       // every byte the program wrote to the terminal
  int cursor_queries = 0;     // how many ESC [ 6 n it sent
  bool settings_restored = false;  // termios at the end equals termios at the start
  std::vector<bool> settings_checks;  // one per check_settings step
  int other_queries_answered = 0;  // with answer_other_queries
  // The model's 25 rows of 80 cells ('.' unwritten), each cell's bytes one
  // after another.
  std::vector<std::string> screen;
  int cursor_row = 0;                 // the model's cursor at the end
  int cursor_column = 0;
  // When each step was done, counted from the program's start.
  std::vector<std::chrono::microseconds> step_ends;
  std::string failure;        // empty when every step and the end came in time
};

// Runs `program` with the pseudo-terminal as its controlling terminal,
// standard input and standard error, and standard output in a new file. The
// terminal starts in ordinary line mode with echo, 80 by 25.
PtyResult run_in_pty(const PtyProgram& program, const std::vector<PtyStep>& steps,
                     const PtyOptions& options = {});

// Runs `program` in a new session without a controlling terminal, standard
// input from /dev/null, standard output in a file, standard error as ours; `terminal`, the cursor
// count and `settings_restored` stay empty. Killed after `limit`.
PtyResult run_without_terminal(const PtyProgram& program, const ChildSetup& setup = {},
                               std::chrono::milliseconds limit = std::chrono::milliseconds{10000});

}  // namespace tamsk::testing
