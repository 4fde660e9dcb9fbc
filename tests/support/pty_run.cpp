/*
 * Runs a program in a child process, on a new pseudo-terminal or with no terminal, and plays the
 * user's side of it from one thread. A pipe holds the pseudo-terminal child until the parent has
 * noted the starting settings; then the steps run in order. Steps that wait do so by calling
 * TerminalSide::pump again and again, which sends due replies, types queued keys and feeds what it
 * reads to the screen model, so queries are answered during a wait. The first failed step ends the
 * script and the child is killed, but its output, screen and status are still collected.
 */
#include "tests/support/pty_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace tamsk::testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Highest indexes counted from 0. The window size and the cursor reports count from 1 and add one:
// 25 rows, 80 columns.
constexpr int kLastRow = 24;
constexpr int kLastColumn = 79;

// The settings a fresh login terminal has: line mode, echo, signals.
termios line_mode_settings() {
  termios t{};
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VERASE] = 127;
  t.c_cc[VKILL] = 21;
  t.c_cc[VEOF] = 4;
  t.c_cc[VSTART] = 17;
  t.c_cc[VSTOP] = 19;
  t.c_cc[VSUSP] = 26;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

bool same_settings(const termios& a, const termios& b) {
  // Compared field by field, because a memcmp of whole structures would also compare padding
  // bytes, whose values are unspecified.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads from the start at each call, so a caller that polls sees what has been added since. A file
// that cannot be opened gives the same empty string as an empty one.
std::string read_whole_file(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes every byte, waiting up to a second at a time for room on a
// descriptor that does not block.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // With no room within the second, or when poll fails, the remaining bytes are dropped and
      // the caller is not told.
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// Moves a descriptor above 2, so that the child's standard descriptors,
// set up by forkpty, cannot overwrite it (the test process may have been
// started without some of them).
int above_standard(int fd) {
  // A failed open's negative value passes through, so callers can wrap the call and test once. A
  // descriptor of 1 comes back as 3 or more, with 1 itself closed.
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// In the child, after fork: standard output, the setup, then the program.
[[noreturn]] void exec_program(const PtyProgram& program, int output_fd, const ChildSetup& setup) {
  // The exit codes tell the setup failures apart: 120 for the directory, 121 for the exec, 122 for
  // the user. _exit skips the exit handlers and stdio buffers copied from the test process, which
  // must not run or be flushed twice.
  if (::chdir(program.directory.c_str()) != 0) ::_exit(120);
  ::setenv("TERM", "xterm", 1);
  ::setenv("LANG", "C", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  for (const std::string& entry : setup.environment) {
    // Split at the first equals sign, so "A=b=c" sets A to "b=c".
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      ::unsetenv(entry.c_str());
    } else {
      ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
  }
  if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
  const rlimit no_core{0, 0};  // a signal's core dump would land among the files checked
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Callers pass a descriptor above 2, so closing it after the dup2 cannot close the new standard
  // output. A value of -1 leaves standard output on the terminal.
  if (output_fd >= 0) {
    ::dup2(output_fd, STDOUT_FILENO);
    ::close(output_fd);
  }
  for (int fd : setup.closed_descriptors) ::close(fd);
  // Ignored signals and the signal mask survive an exec, so both can be set here for the program
  // to inherit.
  for (int signal_number : setup.ignored_signals) ::signal(signal_number, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : setup.blocked_signals) sigaddset(&blocked, signal_number);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  // Both the soft and the hard limit are set, so an unprivileged program cannot raise it again.
  if (setup.file_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.file_limit), static_cast<rlim_t>(setup.file_limit)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (setup.size_limit >= 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{static_cast<rlim_t>(setup.size_limit), static_cast<rlim_t>(setup.size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (setup.user_id >= 0) {
    const auto id = static_cast<uid_t>(setup.user_id);
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(122);
  }
  // execv wants writable, null-terminated strings, so the arguments are copied. The pointers in
  // argv refer to these copies, which must stay unchanged until the exec.
  std::vector<std::string> copies = program.arguments;
  std::string path = program.path;
  std::vector<char*> argv{path.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(121);
}

void record_status(int status, PtyResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// The terminal end of a run: reads what the program writes to the terminal,
// keeps the screen model, answers position queries and types keys.
class TerminalSide {
 public:
  // Takes over the master descriptor, which hang_up closes. Options and result are held by
  // reference and must outlive this object; result fills as bytes arrive.
  TerminalSide(int master, const PtyOptions& options, PtyResult& result)
      : master_(master), options_(options), result_(result),
        screen_(kLastRow + 1, blank_row()), row_(options.start_row), column_(options.start_column),
        introducer_(options.report_introducer) {}

  bool open() const { return master_ >= 0; }

  // Closes the master side; nothing more is read or typed.
  void hang_up() {
    // The -1 makes a second call harmless, which is needed because run_in_pty hangs up at its end
    // even when a step already did.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Queues bytes to type; they go out as the terminal takes them.
  void type(const std::string& bytes) { typing_ += bytes; }
  bool typing_done() const { return typing_.empty(); }

  // Sends what is due, then reads and handles terminal output for up to
  // `timeout` (less when something falls due sooner).
  void pump(milliseconds timeout) {
    if (master_ < 0) return;
    send_due();
    const auto now = Clock::now();
    // The wait is cut to the first reply's due time: with a reply due in 2 ms, a timeout of 5
    // becomes 2, and an overdue one makes it 0.
    if (!replies_.empty()) {
      const auto next = std::chrono::duration_cast<milliseconds>(replies_.front().due - now);
      timeout = std::clamp(next, milliseconds{0}, timeout);
    }
    // POLLOUT is asked for only while keys are queued. A terminal with room is writable at once,
    // so asking always would turn each wait into a busy loop.
    pollfd p{master_, static_cast<short>(POLLIN | (typing_.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    if ((p.revents & POLLOUT) != 0) send_typed();
    if ((p.revents & POLLIN) == 0) return;
    char bytes[4096];
    ssize_t n = ::read(master_, bytes, sizeof bytes);
    if (n <= 0) return;
    // The raw bytes are kept, escape sequences included, so wait_for_terminal can look for queries
    // and cursor moves.
    result_.terminal.append(bytes, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(bytes[i]));
  }

  void finish(PtyResult& result) const {
    result.screen.clear();
    for (const std::vector<std::string>& row : screen_) {
      std::string text;
      for (const std::string& cell : row) text += cell;
      result.screen.push_back(text);
    }
    result.cursor_row = row_;
    result.cursor_column = column_;
  }

 private:
  static std::vector<std::string> blank_row() { return std::vector<std::string>(kLastColumn + 1, "."); }

  // Replies leave strictly in the order queued. One that is due now still waits behind an earlier
  // one that is not.
  struct Reply {
    Clock::time_point due;
    std::string bytes;
  };

  void send_due() {
    const auto now = Clock::now();
    while (!replies_.empty() && replies_.front().due <= now) {
      write_all(master_, replies_.front().bytes);
      replies_.pop_front();
    }
  }

  // The master is non-blocking: as much as the terminal's input takes.
  void send_typed() {
    // Whatever was not taken stays at the front of the queue for the next pump; a write that fails
    // for lack of room leaves it all.
    const ssize_t w = ::write(master_, typing_.data(), typing_.size());
    if (w > 0) typing_.erase(0, static_cast<std::size_t>(w));
  }

  // On the last row the cursor stays and the screen moves: the top row is dropped and a blank one
  // added, so there are 25 rows at all times.
  void next_row() {
    if (row_ < kLastRow) {
      ++row_;
    } else {
      screen_.erase(screen_.begin());
      screen_.push_back(blank_row());
    }
  }

  // The other answers, each as soon as the last byte of its query arrives.
  void answer_other_queries(unsigned char b) {
    recent_ += static_cast<char>(b);
    // Sixteen bytes are enough, as the longest query looked for below has eight.
    if (recent_.size() > 16) recent_.erase(0, recent_.size() - 16);
    // The introducer also serves as the mode flag: when it is not ESC [, string answers use
    // one-byte controls, such as 0x90 in place of ESC P.
    const bool eight_bit = introducer_ != "\x1b[";
    const std::string dcs = eight_bit ? "\x90" : "\x1bP";
    const std::string osc = eight_bit ? "\x9d" : "\x1b]";
    const std::string st = eight_bit ? "\x9c" : "\x1b\\";
    const auto ends_with = [&](const std::string& query) {
      return recent_.size() >= query.size() && recent_.compare(recent_.size() - query.size(), query.size(), query) == 0;
    };
    std::string reply;
    if (b == 0x05) {
      reply = options_.answerback;
    } else if (ends_with("\x1bP$qm\x1b\\")) {
      // The rendition and colour answers are fixed texts, since the model keeps no colours or
      // attributes.
      reply = dcs + "1$r0m" + st;
    } else if (ends_with("\x1b[>q") || ends_with("\x1b[>0q")) {
      reply = dcs + ">|XTerm(379)" + st;
    } else if (ends_with("\x1b]10;?\x07") || ends_with("\x1b]10;?\x1b\\")) {
      reply = osc + "10;rgb:ffff/ffff/ffff" + st;
    } else if (ends_with("\x1b]11;?\x07") || ends_with("\x1b]11;?\x1b\\")) {
      reply = osc + "11;rgb:0000/0000/0000\x07";
    } else if (ends_with("\x1b G")) {
      // Nothing is sent for this one, but it counts as answered. From here on cursor reports use
      // the 8-bit introducer too, whatever the options gave.
      introducer_ = "\x9b";
      ++result_.other_queries_answered;
      return;
    } else {
      return;
    }
    ++result_.other_queries_answered;
    replies_.push_back({Clock::now(), reply});
    send_due();
  }

  // A printable byte on the screen; on a UTF-8 screen the bytes that
  // continue a character go into its cell.
  void put(unsigned char b) {
    // Bytes of the form 10xxxxxx belong to the character already begun, so they join its cell and
    // do not move the cursor.
    if (options_.utf8_screen && continuation_due_ > 0 && (b & 0xC0) == 0x80) {
      --continuation_due_;
      screen_[last_cell_row_][last_cell_column_] += static_cast<char>(b);
      return;
    }
    continuation_due_ = 0;
    // The lead byte tells how many bytes follow: after 0xE2 two more are due, so the three bytes
    // of a line-drawing character share one cell and one column.
    if (options_.utf8_screen) continuation_due_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // The cell is remembered because the cursor has moved on, perhaps to another row, before the
    // character's later bytes arrive.
    last_cell_row_ = static_cast<std::size_t>(row_);
    last_cell_column_ = static_cast<std::size_t>(column_);
    screen_[last_cell_row_][last_cell_column_] = std::string(1, static_cast<char>(b));
    if (++column_ > kLastColumn) {
      column_ = 0;
      // Must be read before next_row: a move from row 23 to 24 also ends on the last row, but does
      // not scroll.
      const bool scrolls = row_ == kLastRow;
      next_row();
      if (scrolls && last_cell_row_ > 0) {
        --last_cell_row_;  // the cell has gone up with the screen
      } else if (scrolls) {
        continuation_due_ = 0;  // and off it
      }
    }
  }

  void take(unsigned char b) {
    if (options_.answer_other_queries) answer_other_queries(b);
    if (in_sequence_) {
      // A byte from 0x40 to 0x7E ends a sequence, and '[' lies in that range, so one right after
      // ESC is let through. For ESC [ 6 n, "6" is collected and 'n' finishes.
      if (b >= 0x40 && b <= 0x7E && !(b == '[' && sequence_.empty())) {
        finish_sequence(b);
      } else if (b != '[') {
        sequence_ += static_cast<char>(b);
      }
      return;
    }
    if (b == 27) {
      in_sequence_ = true;
      sequence_.clear();
    } else if (b == '\r') {
      column_ = 0;
    } else if (b == '\n') {
      next_row();
    } else if (b == '\b') {
      column_ = std::max(column_ - 1, 0);
    } else if (b == '\t') {
      // Goes to the next multiple of 8, stopping at the edge: column 3 goes to 8, 8 to 16, and 75
      // to 79 rather than 80.
      column_ = std::min(kLastColumn, (column_ / 8 + 1) * 8);
    } else if (b >= 32 && b != 127) {
      put(b);
    }
  }

  void finish_sequence(unsigned char final_byte) {
    in_sequence_ = false;
    int numbers[2] = {0, 0};
    // Numbers that are missing stay 0 and are then taken as 1. "12;40" with H gives row 11 and
    // column 39 in the model, and a bare ESC [ H gives the top left corner.
    std::sscanf(sequence_.c_str(), "%d;%d", &numbers[0], &numbers[1]);
    const int count = std::max(numbers[0], 1);
    switch (final_byte) {
      case 'n':
        if (sequence_ == "6") answer_query();
        break;
      case 'H':
      case 'f':
        row_ = std::clamp(std::max(numbers[0], 1) - 1, 0, kLastRow);
        column_ = std::clamp(std::max(numbers[1], 1) - 1, 0, kLastColumn);
        break;
      case 'A': row_ = std::max(row_ - count, 0); break;
      case 'B': row_ = std::min(row_ + count, kLastRow); break;
      case 'C': column_ = std::min(column_ + count, kLastColumn); break;
      case 'D': column_ = std::max(column_ - count, 0); break;
      default: break;
    }
  }

  void answer_query() {
    // Counted before the options are looked at, so unanswered queries count as well. With a limit
    // of 2, the third query is the first to get no answer.
    ++result_.cursor_queries;
    if (!options_.answer_cursor_queries) return;
    if (options_.answered_queries_limit >= 0 && result_.cursor_queries > options_.answered_queries_limit) return;
    char reply[32];
    // The position is the one at the moment the query is read, even if the report goes out later.
    // Row 9, column 0 is reported as 10;1.
    std::snprintf(reply, sizeof reply, "%s%d;%dR", introducer_.c_str(), row_ + 1, column_ + 1);
    const auto due = Clock::now() + options_.report_delay;
    if (options_.report_split.count() == 0) {
      replies_.push_back({due, reply});
    } else {
      // With a delay of 100 ms and a split of 20 ms, the first byte goes out at 100 and the rest
      // at 120.
      const std::string whole = reply;
      replies_.push_back({due, whole.substr(0, 1)});
      replies_.push_back({due + options_.report_split, whole.substr(1)});
    }
    send_due();
  }

  int master_;
  const PtyOptions& options_;
  PtyResult& result_;
  // Rows of cells; a cell is a string because a UTF-8 character may put several bytes in it.
  std::vector<std::vector<std::string>> screen_;
  int row_;
  int column_;
  std::string introducer_;  // of the cursor reports
  std::string recent_;      // the last bytes received, for the other queries
  // How many more bytes the character in the last cell still expects; 0 when it is complete.
  int continuation_due_ = 0;
  std::size_t last_cell_row_ = 0;
  std::size_t last_cell_column_ = 0;
  bool in_sequence_ = false;
  // What has come since ESC, without the '['.
  std::string sequence_;
  std::deque<Reply> replies_;
  std::string typing_;
};

// Waits for `text` in `stream()` behind `*from`; the empty string on success.
template <typename Stream, typename Ended>
std::string wait_for_text(const std::string& text, std::size_t* from, Stream stream, Ended ended,
                          TerminalSide& terminal, Clock::time_point deadline, std::size_t step) {
  // Only a match moves `*from`, to just behind the text, so the next wait on this stream cannot
  // find the same occurrence again.
  const auto found = [&] {
    const std::string bytes = stream();
    const std::size_t at = bytes.find(text, std::min(*from, bytes.size()));
    if (at == std::string::npos) return false;
    *from = at + text.size();
    return true;
  };
  for (;;) {
    if (found()) return "";
    if (ended()) {
      // What the program wrote just before it ended may still wait in the
      // terminal to be read.
      for (std::size_t seen = stream().size() + 1; seen != stream().size();) {
        seen = stream().size();
        terminal.pump(milliseconds{0});
      }
      // Looks once more, because the program may have written the text and ended between the first
      // look and the test for its end.
      if (found()) return "";
      return "program ended before writing \"" + text + "\" (step " + std::to_string(step) + ")";
    }
    if (Clock::now() > deadline) {
      return "timed out waiting for \"" + text + "\" (step " + std::to_string(step) + ")";
    }
    terminal.pump(milliseconds{5});
  }
}

}  // namespace

// This and the functions below set the kind and the fields that run_in_pty reads for it; the other
// fields keep their defaults.
PtyStep wait_for_output(std::string text) {
  PtyStep step;
  step.kind = PtyStep::Kind::kWaitForOutput;
  step.text = std::move(text);
  return step;
}

PtyStep wait_for_terminal(std::string text) {
  PtyStep step;
  step.kind = PtyStep::Kind::kWaitForTerminal;
  step.text = std::move(text);
  return step;
}

PtyStep wait_for_key_mode() {
  PtyStep step;
  step.kind = PtyStep::Kind::kWaitForKeyMode;
  return step;
}

PtyStep type_keys(std::string bytes) {
  PtyStep step;
  step.kind = PtyStep::Kind::kTypeKeys;
  step.text = std::move(bytes);
  return step;
}

PtyStep pause_for(milliseconds duration) {
  PtyStep step;
  step.kind = PtyStep::Kind::kPause;
  step.duration = duration;
  return step;
}

PtyStep send_signal(int signal_number) {
  PtyStep step;
  step.kind = PtyStep::Kind::kSendSignal;
  step.signal_number = signal_number;
  return step;
}

// The action must not be empty, since calling an empty std::function throws.
PtyStep run_action(std::function<void()> action) {
  PtyStep step;
  step.kind = PtyStep::Kind::kRunAction;
  step.action = std::move(action);
  return step;
}

PtyStep hang_up() {
  PtyStep step;
  step.kind = PtyStep::Kind::kHangUp;
  return step;
}

PtyStep check_settings() {
  PtyStep step;
  step.kind = PtyStep::Kind::kCheckSettings;
  return step;
}

PtyResult run_in_pty(const PtyProgram& program, const std::vector<PtyStep>& steps,
                     const PtyOptions& options) {
  PtyResult result;
  char output_path[] = "/tmp/tamsk_pty_out_XXXXXX";
  int output_fd = above_standard(::mkstemp(output_path));
  int go[2];
  // The pipe's ends close on exec, so the program does not inherit them. They must lie above 2, or
  // forkpty would put the terminal over the child's reading end.
  if (output_fd < 0 || ::pipe2(go, O_CLOEXEC) != 0 || (go[0] = above_standard(go[0])) < 0 ||
      (go[1] = above_standard(go[1])) < 0) {
    result.failure = "cannot set up the run";
    if (output_fd >= 0) ::close(output_fd);
    return result;
  }
  termios settings = line_mode_settings();
  winsize size{};
  size.ws_row = kLastRow + 1;
  size.ws_col = kLastColumn + 1;
  int master = -1;
  const auto start = Clock::now();
  pid_t child = ::forkpty(&master, nullptr, &settings, &size);
  if (child == 0) {
    char byte = 0;
    ssize_t got;
    do {
      // Without this hold the program could change the terminal first, and the parent would take
      // the changed settings for the original ones.
      got = ::read(go[0], &byte, 1);  // until the parent has seen the settings
    } while (got < 0 && errno == EINTR);
    exec_program(program, options.output_to_terminal ? -1 : output_fd, options.child);
  }
  ::close(go[0]);
  ::close(output_fd);
  if (child < 0) {
    ::close(go[1]);
    ::unlink(output_path);
    result.failure = "forkpty failed";
    return result;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // The parent keeps the terminal open too, to read its settings after the end.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Read back from the terminal, not copied from `settings`, so that later comparisons set the
  // kernel's values against the kernel's values.
  termios before{};
  ::tcgetattr(slave, &before);
  write_all(go[1], "g");
  ::close(go[1]);

  TerminalSide terminal(master, options, result);
  int status = 0;
  bool ended = false;
  auto check_ended = [&] {
    // Once the child has been reaped its pid no longer belongs to us, so waitpid is not called
    // again and `status` keeps its value.
    if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
    return ended;
  };
  auto output = [&] {
    return options.output_to_terminal ? result.terminal : read_whole_file(output_path);
  };
  auto terminal_bytes = [&] { return result.terminal; };

  // Each stream has its own place, even with output_to_terminal, when both look at the same bytes.
  std::size_t output_from = 0, terminal_from = 0;
  for (std::size_t i = 0; i < steps.size() && result.failure.empty(); ++i) {
    const PtyStep& step = steps[i];
    const auto deadline = Clock::now() + options.step_limit;
    switch (step.kind) {
      case PtyStep::Kind::kWaitForOutput:
        result.failure = wait_for_text(step.text, &output_from, output, check_ended, terminal,
                                       deadline, i);
        break;
      case PtyStep::Kind::kWaitForTerminal:
        result.failure = wait_for_text(step.text, &terminal_from, terminal_bytes, check_ended,
                                       terminal, deadline, i);
        break;
      case PtyStep::Kind::kWaitForKeyMode:
        // Both line editing and echo must be off. Settings that cannot be read count as not ready
        // yet, so the loop goes on until the deadline or the program's end.
        for (termios now{}; ::tcgetattr(slave, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) != 0;) {
          if (Clock::now() > deadline || check_ended()) {
            result.failure = "the terminal was not in key mode by step " + std::to_string(i);
            break;
          }
          terminal.pump(milliseconds{1});
        }
        break;
      case PtyStep::Kind::kTypeKeys:
        terminal.type(step.text);
        // After a hang_up step the loop is not entered: the keys stay queued and the step does not
        // fail.
        while (!terminal.typing_done() && terminal.open()) {
          if (Clock::now() > deadline || check_ended()) {
            result.failure = "the terminal did not take the keys of step " + std::to_string(i);
            break;
          }
          terminal.pump(milliseconds{5});
        }
        break;
      case PtyStep::Kind::kPause: {
        // Lasts the full duration even when the program ends sooner.
        const auto until = Clock::now() + step.duration;
        while (Clock::now() < until) terminal.pump(milliseconds{5});
        break;
      }
      case PtyStep::Kind::kSendSignal:
        ::kill(child, step.signal_number);
        break;
      case PtyStep::Kind::kRunAction:
        // Runs on this same thread, so queries go unanswered until it returns.
        step.action();
        break;
      case PtyStep::Kind::kHangUp:
        terminal.hang_up();
        break;
      case PtyStep::Kind::kCheckSettings: {
        termios now{};
        result.settings_checks.push_back(::tcgetattr(slave, &now) == 0 && same_settings(before, now));
        break;
      }
    }
    // Recorded for a failed step too, so the last entry then shows when the script stopped.
    result.step_ends.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
  }

  // The time to end is counted from the last step, not from the start of the run.
  const auto exit_deadline = Clock::now() + options.exit_limit;
  while (!check_ended()) {
    // After a failed step the child is killed at once, without waiting for the exit limit. The
    // first failure text is kept, and `signal` then normally shows SIGKILL.
    if (!result.failure.empty() || Clock::now() > exit_deadline) {
      if (result.failure.empty()) result.failure = "program did not end in time";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ended = true;
      break;
    }
    if (terminal.open()) {
      terminal.pump(milliseconds{5});
    } else {
      ::usleep(5000);
    }
  }
  // Collects what the program wrote just before its end; each call reads at most 4096 bytes.
  terminal.pump(milliseconds{0});
  terminal.pump(milliseconds{0});
  terminal.finish(result);
  record_status(status, result);

  termios after{};
  result.settings_restored = ::tcgetattr(slave, &after) == 0 && same_settings(before, after);
  ::close(slave);
  terminal.hang_up();
  // Read only after the child has been reaped, so everything it wrote is in the file.
  result.output = options.output_to_terminal ? "" : read_whole_file(output_path);
  ::unlink(output_path);
  return result;
}

PtyResult run_without_terminal(const PtyProgram& program, const ChildSetup& setup,
                               milliseconds limit) {
  PtyResult result;
  char output_path[] = "/tmp/tamsk_out_XXXXXX";
  int output_fd = above_standard(::mkstemp(output_path));
  if (output_fd < 0) {
    result.failure = "cannot create the output file";
    return result;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // a new session has no controlling terminal
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    // If the test process lacked a standard descriptor, open may have returned 0, 1 or 2, and
    // closing that would take a standard descriptor away from the program.
    if (null_fd > STDERR_FILENO) ::close(null_fd);
    exec_program(program, output_fd, setup);
  }
  ::close(output_fd);
  int status = 0;
  const auto deadline = Clock::now() + limit;
  // The test for a positive pid matters: after a failed fork, waitpid with -1 would reap some
  // other child of the test process.
  while (child > 0 && ::waitpid(child, &status, WNOHANG) != child) {
    if (Clock::now() > deadline) {
      result.failure = "program did not end in time";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  if (child < 0) result.failure = "fork failed";
  record_status(status, result);
  result.output = read_whole_file(output_path);
  ::unlink(output_path);
  return result;
}

}  // namespace tamsk::testing
