#include "tests/support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tamsk::testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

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

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

[[noreturn]] void exec_program(const PtyProgram& program, int output_fd) {
  if (::chdir(program.directory.c_str()) != 0) ::_exit(120);
  ::dup2(output_fd, STDOUT_FILENO);
  ::close(output_fd);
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
// keeps the cursor model and answers position queries.
class TerminalSide {
 public:
  TerminalSide(int master, const PtyOptions& options, PtyResult& result)
      : master_(master), options_(options), result_(result),
        row_(options.start_row), column_(options.start_column) {}

  // Reads and handles terminal output for up to `timeout`.
  void pump(milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    char bytes[4096];
    ssize_t n = ::read(master_, bytes, sizeof bytes);
    if (n <= 0) return;
    result_.terminal.append(bytes, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(bytes[i]));
  }

 private:
  void take(unsigned char b) {
    if (in_sequence_) {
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
      row_ = std::min(row_ + 1, kLastRow);
    } else if (b == '\b') {
      column_ = std::max(column_ - 1, 0);
    } else if (b >= 32) {
      if (++column_ > kLastColumn) {
        column_ = 0;
        row_ = std::min(row_ + 1, kLastRow);
      }
    }
  }

  void finish_sequence(unsigned char final_byte) {
    in_sequence_ = false;
    int numbers[2] = {0, 0};
    std::sscanf(sequence_.c_str(), "%d;%d", &numbers[0], &numbers[1]);
    if (final_byte == 'n' && sequence_ == "6") {
      ++result_.cursor_queries;
      if (!options_.answer_cursor_queries) return;
      char reply[32];
      std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", row_ + 1, column_ + 1);
      write_all(master_, reply);
    } else if (final_byte == 'H' || final_byte == 'f') {
      row_ = std::clamp(std::max(numbers[0], 1) - 1, 0, kLastRow);
      column_ = std::clamp(std::max(numbers[1], 1) - 1, 0, kLastColumn);
    }
  }

  int master_;
  const PtyOptions& options_;
  PtyResult& result_;
  int row_;
  int column_;
  bool in_sequence_ = false;
  std::string sequence_;
};

}  // namespace

PtyStep wait_for_output(std::string text) {
  PtyStep step;
  step.kind = PtyStep::Kind::wait_for_output;
  step.text = std::move(text);
  return step;
}

PtyStep type_keys(std::string bytes) {
  PtyStep step;
  step.kind = PtyStep::Kind::type_keys;
  step.text = std::move(bytes);
  return step;
}

PtyStep pause_for(milliseconds duration) {
  PtyStep step;
  step.kind = PtyStep::Kind::pause;
  step.duration = duration;
  return step;
}

PtyStep send_signal(int signal_number) {
  PtyStep step;
  step.kind = PtyStep::Kind::send_signal;
  step.signal_number = signal_number;
  return step;
}

PtyStep run_action(std::function<void()> action) {
  PtyStep step;
  step.kind = PtyStep::Kind::run_action;
  step.action = std::move(action);
  return step;
}

PtyResult run_in_pty(const PtyProgram& program, const std::vector<PtyStep>& steps,
                     const PtyOptions& options) {
  PtyResult result;
  char output_path[] = "/tmp/tamsk_pty_out_XXXXXX";
  int output_fd = ::mkstemp(output_path);
  int go[2];
  if (output_fd < 0 || ::pipe2(go, O_CLOEXEC) != 0) {
    result.failure = "cannot set up the run";
    if (output_fd >= 0) ::close(output_fd);
    return result;
  }
  termios settings = line_mode_settings();
  winsize size{};
  size.ws_row = kLastRow + 1;
  size.ws_col = kLastColumn + 1;
  int master = -1;
  pid_t child = ::forkpty(&master, nullptr, &settings, &size);
  if (child == 0) {
    char byte = 0;
    ssize_t got;
    do {
      got = ::read(go[0], &byte, 1);  // until the parent has seen the settings
    } while (got < 0 && errno == EINTR);
    exec_program(program, output_fd);
  }
  ::close(go[0]);
  ::close(output_fd);
  if (child < 0) {
    ::close(go[1]);
    ::unlink(output_path);
    result.failure = "forkpty failed";
    return result;
  }
  // The parent keeps the terminal open too, to read its settings after the end.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios before{};
  ::tcgetattr(slave, &before);
  write_all(go[1], "g");
  ::close(go[1]);

  TerminalSide terminal(master, options, result);
  int status = 0;
  bool ended = false;
  auto check_ended = [&] {
    if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
    return ended;
  };

  std::size_t search_from = 0;
  for (std::size_t i = 0; i < steps.size() && result.failure.empty(); ++i) {
    const PtyStep& step = steps[i];
    const auto deadline = Clock::now() + options.step_limit;
    switch (step.kind) {
      case PtyStep::Kind::wait_for_output:
        for (;;) {
          const std::string output = read_whole_file(output_path);
          std::size_t at = output.find(step.text, std::min(search_from, output.size()));
          if (at != std::string::npos) {
            search_from = at + step.text.size();
            break;
          }
          if (check_ended()) {
            result.failure = "program ended before writing \"" + step.text + "\" (step " +
                             std::to_string(i) + ")";
            break;
          }
          if (Clock::now() > deadline) {
            result.failure = "timed out waiting for \"" + step.text + "\" (step " +
                             std::to_string(i) + ")";
            break;
          }
          terminal.pump(milliseconds{5});
        }
        break;
      case PtyStep::Kind::type_keys:
        write_all(master, step.text);
        break;
      case PtyStep::Kind::pause: {
        const auto until = Clock::now() + step.duration;
        while (Clock::now() < until) terminal.pump(milliseconds{5});
        break;
      }
      case PtyStep::Kind::send_signal:
        ::kill(child, step.signal_number);
        break;
      case PtyStep::Kind::run_action:
        step.action();
        break;
    }
  }

  const auto exit_deadline = Clock::now() + options.exit_limit;
  while (!check_ended()) {
    if (!result.failure.empty() || Clock::now() > exit_deadline) {
      if (result.failure.empty()) result.failure = "program did not end in time";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ended = true;
      break;
    }
    terminal.pump(milliseconds{5});
  }
  terminal.pump(milliseconds{0});
  terminal.pump(milliseconds{0});
  record_status(status, result);

  termios after{};
  result.settings_restored = ::tcgetattr(slave, &after) == 0 && same_settings(before, after);
  ::close(slave);
  ::close(master);
  result.output = read_whole_file(output_path);
  ::unlink(output_path);
  return result;
}

PtyResult run_without_terminal(const PtyProgram& program, milliseconds limit) {
  PtyResult result;
  char output_path[] = "/tmp/tamsk_out_XXXXXX";
  int output_fd = ::mkstemp(output_path);
  if (output_fd < 0) {
    result.failure = "cannot create the output file";
    return result;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // a new session has no controlling terminal
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    exec_program(program, output_fd);
  }
  ::close(output_fd);
  int status = 0;
  const auto deadline = Clock::now() + limit;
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
