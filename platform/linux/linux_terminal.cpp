#include "platform/linux/linux_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/terminal_settings.h"
#include "platform/linux/write_all.h"

namespace tamsk {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long key_waiting waits for a first byte before it says no.
constexpr milliseconds kKeyPoll{20};

bool terminal_open = false;

CursorPosition on_screen(CursorPosition p) {
  p.row = std::clamp(p.row, 0, kLastRow);
  p.column = std::clamp(p.column, 0, kLastColumn);
  return p;
}

milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds{0});
}

// Where the console text written on `fd` shows.
ConsoleReach reach_of(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return ConsoleReach::kElsewhere;
  // tcgetsid answers only for the process's controlling terminal, which is
  // the one /dev/tty opened.
  if (::isatty(fd) && ::tcgetsid(fd) >= 0) return ConsoleReach::kHere;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return ConsoleReach::kUnknown;
  return ConsoleReach::kElsewhere;
}

// A change of the terminal's settings from the background stops the
// process until it is brought to the foreground, unless SIGTTOU is ignored
// or blocked: then the change would go through and disturb the foreground.
bool may_change_settings(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground < 0 || foreground == ::getpgrp()) return true;
  struct sigaction action {};
  sigset_t blocked;
  if (::sigaction(SIGTTOU, nullptr, &action) != 0 || ::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) {
    return false;
  }
  return action.sa_handler == SIG_DFL && sigismember(&blocked, SIGTTOU) == 0;
}

// Whether the terminal that TERM names can answer a query: not when TERM is
// unset, empty or "dumb".
bool terminal_can_answer() {
  const char* name = std::getenv("TERM");
  return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}

}  // namespace

std::unique_ptr<LinuxTerminal> LinuxTerminal::open() {
  if (terminal_open) return nullptr;
  // Without blocking, so that a line that waits for its carrier cannot hold
  // the start; reads wait in poll.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  termios settings{};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::tcgetattr(fd, &settings) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  keep_terminal(fd, settings);
  terminal_open = true;
  return std::unique_ptr<LinuxTerminal>(
      new LinuxTerminal(fd, reach_of(STDOUT_FILENO), locale_encoding(), terminal_can_answer()));
}

LinuxTerminal::LinuxTerminal(int fd, ConsoleReach reach, TerminalEncoding encoding, bool can_answer)
    : fd_(fd), reach_(reach), decoder_(encoding), encoding_(encoding), cursor_(encoding), asks_(can_answer) {}

LinuxTerminal::~LinuxTerminal() {
  restore();
  release_terminal();
  terminal_open = false;
  ::close(fd_);
}

// The mode is set only when a question is about to be shown or the program
// first wants a key or the cursor: a run that asks nothing leaves the
// terminal alone, and one started in the background is not stopped for a
// terminal it never uses. A run in the background stops here, before its
// question is written, and shows it once it is brought forward.
void LinuxTerminal::enter_key_mode() {
  if (take_continued()) {
    // The stop put the earlier settings back, and the shell may have
    // written on the screen meanwhile.
    key_mode_ = false;
    position_known_ = false;
    resumed_ = true;
  }
  if (key_mode_ || ended_) return;
  if (!may_change_settings(fd_)) {
    ended_ = true;
    return;
  }
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) {
    ended_ = true;
    return;
  }
  // In key mode the kernel no longer acts on the end-of-file character; it
  // keeps its meaning here.
  end_of_file_ = settings.c_cc[VEOF] == _POSIX_VDISABLE ? -1 : settings.c_cc[VEOF];
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  settings.c_lflag |= ISIG;
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  key_mode_ = true;
  if (!change_terminal_settings(settings)) ended_ = true;
}

// Output already written stays queued: TCSANOW discards no output, and no
// wait for the terminal to drain can hang the end of the run.
void LinuxTerminal::restore() { restore_terminal_settings(); }

LinuxTerminal::Input LinuxTerminal::read_input(milliseconds timeout) {
  if (ended_) return Input::kInterrupted;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno == EINTR) return Input::kInterrupted;
  if (ready == 0) return Input::kNone;
  unsigned char bytes[256];
  ssize_t n = -1;
  if (ready > 0) n = ::read(fd_, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::kInterrupted;
  if (n <= 0) {
    // End of file, hang-up or a read error: no more input will come.
    ended_ = true;
    decoder_.drop_sequence();
    return Input::kInterrupted;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (bytes[i] == end_of_file_) {
      ended_ = true;
      decoder_.drop_sequence();
      break;
    }
    decoder_.feed(bytes[i]);
  }
  return Input::kBytes;
}

void LinuxTerminal::collect_decoded() {
  while (decoder_.has_input()) {
    const DecodedInput input = decoder_.take_input();
    if (input.kind == DecodedInput::Kind::kKey) {
      keys_.push(input.key);
    } else if (awaiting_report_) {
      cursor_.place_reported(on_screen(input.position));
      position_known_ = true;
      awaiting_report_ = false;
    } else {
      report_outstanding_ = false;  // the late report came, and is dropped
    }
  }
}

bool LinuxTerminal::key_waiting() {
  enter_key_mode();
  if (!keys_.empty() || ended_) return true;
  if (!decoder_.in_sequence()) {
    read_input(kKeyPoll);
  } else if (read_input(report_outstanding_ ? kCursorReportBound : decoder_.wait_for_rest()) == Input::kNone) {
    decoder_.feed_gap();
  }
  collect_decoded();
  return !keys_.empty() || ended_;
}

KeyCode LinuxTerminal::read_key() {
  while (!key_waiting()) {
  }
  return keys_.take();
}

bool LinuxTerminal::ask_position() {
  static constexpr char kAskPosition[] = "\x1b[6n";
  write_all(fd_, kAskPosition, sizeof kAskPosition - 1);
  awaiting_report_ = true;
  // A pending ESC is not given the Esc gap here: it may begin the report.
  const auto deadline = Clock::now() + kCursorReportBound;
  while (awaiting_report_ && !ended_) {
    const milliseconds left = until(deadline);
    if (left.count() == 0) break;
    read_input(left);
    collect_decoded();
  }
  if (!awaiting_report_) return true;
  awaiting_report_ = false;
  asks_ = false;
  report_outstanding_ = !ended_;
  return false;
}

void LinuxTerminal::see_line_shown() {
  last_line_seen_ = true;
  if (last_line_.empty()) return;
  FollowedCursor behind_line(encoding_);
  behind_line.follow(last_line_.data(), last_line_.size());
  const int column = behind_line.position().column;
  const auto deadline = Clock::now() + kShownThroughPipeBound;
  for (;;) {
    if (!ask_position()) return;  // a silent terminal: taken to show it
    if (cursor_.position().column == column) return;
    const milliseconds left = until(deadline);
    if (left.count() == 0 || ended_) break;
    // Keys typed meanwhile are kept.
    read_input(std::min(left, kKeyPoll));
    collect_decoded();
  }
  if (ended_) return;
  // Not shown through the pipe: shown here, on a line of its own, as a
  // terminal shows the message.
  const std::string line = "\r\n" + last_line_;
  show(line.data(), line.size());
  showing_line_ = true;
}

CursorPosition LinuxTerminal::cursor() {
  enter_key_mode();
  if (ended_ || !asks_) return cursor_.position();
  if (reach_ == ConsoleReach::kUnknown && !last_line_seen_) see_line_shown();
  if (!asks_ || position_known_) return cursor_.position();
  ask_position();
  return cursor_.position();
}

void LinuxTerminal::set_cursor(CursorPosition position) {
  enter_key_mode();
  const CursorPosition target = on_screen(position);
  if (ended_) {
    cursor_.place(target);
    return;
  }
  if (asks_) {
    char sequence[32];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", target.row + 1,
                                target.column + 1);
    write_all(fd_, sequence, static_cast<std::size_t>(n));
  } else {
    const std::string moves = relative_moves(cursor_.position(), target);
    write_all(fd_, moves.data(), moves.size());
  }
  cursor_.place(target);
  position_known_ = true;
}

bool LinuxTerminal::take_resumed() {
  const bool resumed = resumed_;
  resumed_ = false;
  return resumed;
}

void LinuxTerminal::show(const char* text, std::size_t n) {
  write_all(fd_, text, n);
  cursor_.follow(text, n);
  position_known_ = false;
}

void LinuxTerminal::show_on_terminal(std::string_view text) {
  enter_key_mode();
  if (!ended_) show(text.data(), text.size());
}

void LinuxTerminal::console_moved(int fd) {
  reach_ = reach_of(fd);
  position_known_ = false;
}

void LinuxTerminal::console_written(const char* shown, std::size_t n) {
  switch (reach_) {
    case ConsoleReach::kHere:
      cursor_.follow(shown, n);
      position_known_ = false;
      break;
    case ConsoleReach::kElsewhere:
      // A run in the background leaves the screen to the foreground: its
      // question is shown when it is brought forward (take_resumed).
      if (::tcgetpgrp(fd_) == ::getpgrp()) {
        show(shown, n);
      } else {
        position_known_ = false;
      }
      break;
    case ConsoleReach::kUnknown: {
      const std::string_view text(shown, n);
      const std::size_t line_break = text.rfind('\n');
      if (line_break == std::string_view::npos) {
        last_line_.append(text);
        if (showing_line_) show(shown, n);
      } else {
        last_line_.assign(text.substr(line_break + 1));
        showing_line_ = false;
      }
      last_line_seen_ = false;
      position_known_ = false;
      break;
    }
  }
}

}  // namespace tamsk
