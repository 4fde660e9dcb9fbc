#include "platform/linux_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/write_all.h"

namespace tamsk {

namespace {

// How long key_waiting waits for a first byte before it says no.
constexpr int kKeyPollMs = 20;


// The terminal's earlier settings, where the signal handlers can reach them.
// Set before any handler is installed.
int g_terminal_fd = -1;
termios g_saved_settings;
volatile std::sig_atomic_t g_settings_changed = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_settings() {
  if (g_settings_changed && g_terminal_fd >= 0) {
    ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_settings);
    g_settings_changed = 0;
  }
}

// Restores the terminal and raises the signal again: the handler was
// installed with SA_RESETHAND, so the default action ends the process once
// the handler returns and the signal is unblocked.
void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  restore_settings();
  ::raise(signal_number);
  errno = saved_errno;
}

void install_signal_handlers() {
  for (int signal_number : kRestoringSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // a signal the caller chose to ignore stays so
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void uninstall_signal_handlers() {
  for (int signal_number : kRestoringSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler != on_ending_signal) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

CursorPosition on_screen(CursorPosition p) {
  p.row = std::clamp(p.row, 0, kLastRow);
  p.column = std::clamp(p.column, 0, kLastColumn);
  return p;
}

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::unique_ptr<LinuxTerminal> LinuxTerminal::open() {
  if (g_terminal_fd >= 0) return nullptr;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    ::close(fd);
    return nullptr;
  }
  g_saved_settings = settings;
  g_terminal_fd = fd;
  return std::unique_ptr<LinuxTerminal>(new LinuxTerminal(fd));
}

// The terminal changes mode only when the program first wants a key or the
// cursor: a run that asks nothing leaves it alone, and one started in the
// background is not stopped for changing the settings of a terminal it never
// uses. A terminal that refuses the mode gives no more keys.
void LinuxTerminal::enter_key_mode() {
  if (key_mode_ || ended_) return;
  key_mode_ = true;
  termios settings = g_saved_settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  settings.c_lflag |= ISIG;
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  install_signal_handlers();
  g_settings_changed = 1;
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
    g_settings_changed = 0;
    uninstall_signal_handlers();
    ended_ = true;
  }
}

LinuxTerminal::LinuxTerminal(int fd) : fd_(fd) {}

LinuxTerminal::~LinuxTerminal() {
  restore();
  uninstall_signal_handlers();
  g_terminal_fd = -1;
  ::close(fd_);
}

// Output already written stays queued: TCSANOW discards no output, and no
// wait for the terminal to drain can hang the end of the run.
void LinuxTerminal::restore() { restore_settings(); }

LinuxTerminal::Input LinuxTerminal::read_input(int timeout_ms) {
  if (ended_) return Input::interrupted;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return Input::interrupted;
  if (ready == 0) return Input::none;
  unsigned char bytes[256];
  const ssize_t n = ::read(fd_, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::interrupted;
  if (n <= 0) {
    ended_ = true;  // end of input or hang-up
    decoder_.feed_gap();
    return Input::interrupted;
  }
  for (ssize_t i = 0; i < n; ++i) decoder_.feed(bytes[i]);
  return Input::bytes;
}

bool LinuxTerminal::collect_decoded() {
  bool reported = false;
  while (decoder_.has_input()) {
    const DecodedInput input = decoder_.take_input();
    if (input.kind == DecodedInput::Kind::cursor_report) {
      last_position_ = on_screen(input.position);
      reported = true;
    } else {
      keys_.push_back(input.key);
    }
  }
  return reported;
}

bool LinuxTerminal::key_waiting() {
  enter_key_mode();
  if (!keys_.empty() || ended_) return true;
  const bool waiting_for_gap = decoder_.in_sequence();
  const int timeout = waiting_for_gap ? static_cast<int>(kEscapeGap.count()) : kKeyPollMs;
  if (read_input(timeout) == Input::none && waiting_for_gap) decoder_.feed_gap();
  collect_decoded();
  return !keys_.empty() || ended_;
}

KeyCode LinuxTerminal::read_key() {
  while (!key_waiting()) {
  }
  if (keys_.empty()) return kKeyEsc;  // no more input will come
  const KeyCode key = keys_.front();
  keys_.pop_front();
  if (key == kKeyInsert) insert_on_ = !insert_on_;
  return key;
}

CursorPosition LinuxTerminal::cursor() {
  enter_key_mode();
  if (ended_) return last_position_;
  static constexpr char kAskPosition[] = "\x1b[6n";
  write_all(fd_, kAskPosition, sizeof kAskPosition - 1);
  const auto deadline = Clock::now() + kCursorReportBound;
  for (;;) {
    const int left = milliseconds_until(deadline);
    if (left == 0 || ended_) break;
    const bool waiting_for_gap = decoder_.in_sequence();
    const int gap = static_cast<int>(kEscapeGap.count());
    const int timeout = waiting_for_gap ? std::min(left, gap) : left;
    if (read_input(timeout) == Input::none && waiting_for_gap && timeout == gap) decoder_.feed_gap();
    if (collect_decoded()) break;
  }
  return last_position_;
}

void LinuxTerminal::set_cursor(CursorPosition position) {
  enter_key_mode();
  last_position_ = on_screen(position);
  char sequence[32];
  const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", last_position_.row + 1,
                              last_position_.column + 1);
  write_all(fd_, sequence, static_cast<std::size_t>(n));
}

}  // namespace tamsk
