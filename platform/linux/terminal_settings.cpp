/*
 * Shares one terminal's saved settings between ordinary code and signal handlers through lock-free
 * atomics. Settings are kept first, may then be changed and put back repeatedly, and are released
 * last; while the descriptor is negative, changing fails and restoring does nothing. The continued
 * mark is independent of the kept terminal.
 */
#include "platform/linux/terminal_settings.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace tamsk {

namespace {

// g_saved is written before g_fd is published and not again while a
// terminal is kept; the handlers read both only through g_fd.
termios g_saved;
std::atomic<int> g_fd{-1};
std::atomic<bool> g_changed{false};
std::atomic<bool> g_continued{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool set_settings(int fd, const termios& settings) {
  while (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

void keep_terminal(int fd, const termios& settings) {
  g_saved = settings;
  g_changed.store(false);
  g_fd.store(fd);
}

void release_terminal() {
  g_fd.store(-1);
  g_changed.store(false);
}

bool change_terminal_settings(const termios& changed) {
  const int fd = g_fd.load();
  if (fd < 0) return false;
  // A signal arriving between tcsetattr and a later store would find nothing to restore, so the
  // mark goes up first.
  g_changed.store(true);
  if (set_settings(fd, changed)) return true;
  g_changed.store(false);
  return false;
}

void restore_terminal_settings() {
  const int fd = g_fd.load();
  if (fd < 0 || !g_changed.load()) return;
  const int saved_errno = errno;
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground < 0 || foreground == ::getpgrp()) set_settings(fd, g_saved);
  errno = saved_errno;
}

void note_continued() { g_continued.store(true); }

// A single exchange, so that a continue noted between a separate read and clear cannot be lost.
bool take_continued() { return g_continued.exchange(false); }

}  // namespace tamsk
