#include "platform/linux/signal_handlers.h"

#include <signal.h>

#include <cerrno>

#include "platform/created_files.h"
#include "platform/linux/terminal_settings.h"

namespace tamsk {

namespace {

// The signals that end a run on purpose: Ctrl-C and Ctrl-\, kill and
// timeout, a hang-up.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Others whose default action ends the process, sent by a parent or a limit:
// alarms, the user signals, the CPU time limit (ulimit -t). Handled only
// where nothing else (a profiler's handler) has taken them before the start.
constexpr int kOtherEndingSignals[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// The signals of a fault in the program itself.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Every handler runs with the ending signals and the stop held back, so no
// two of them interleave.
sigset_t handled_signals() {
  sigset_t set = ending_signal_set();
  sigaddset(&set, SIGABRT);
  sigaddset(&set, SIGTSTP);
  return set;
}

// Ends the process by `signal_number` with its default action, the
// handler's work done: the signal raised again is held until the handler
// returns (it is in the handler's mask), and then ends the process, so the
// parent sees the signal.
void end_by(int signal_number) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(signal_number, &by_default, nullptr);
  ::raise(signal_number);
}

void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (ending_held_now()) {
    hold_back_ending(signal_number);
  } else {
    erase_created_files();
    restore_terminal_settings();
    end_by(signal_number);
  }
  errno = saved_errno;
}

void on_abort(int signal_number) {
  const int saved_errno = errno;
  restore_terminal_settings();
  end_by(signal_number);
  errno = saved_errno;
}

// Stops with the default action of SIGTSTP, after the terminal's settings
// are back; returns once the process is continued.
void on_stop(int) {
  const int saved_errno = errno;
  if (ending_held_now()) {
    hold_back_stop();
    errno = saved_errno;
    return;
  }
  restore_terminal_settings();
  struct sigaction stop_now {};
  stop_now.sa_handler = SIG_DFL;
  sigemptyset(&stop_now.sa_mask);
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &stop_now, &mine);
  sigset_t only_stop;
  sigemptyset(&only_stop);
  sigaddset(&only_stop, SIGTSTP);
  sigset_t held;
  ::sigprocmask(SIG_UNBLOCK, &only_stop, &held);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &held, nullptr);
  ::sigaction(SIGTSTP, &mine, nullptr);
  note_continued();
  errno = saved_errno;
}

void on_continue(int) { note_continued(); }

// Installs `handler` unless the signal was ignored when the process started,
// or, `only_over_default`, unless another handler is in place already (a
// sanitizer's, which reports the fault itself): then what was there is put
// back. One call where the handler stays; install_signal_handlers holds
// every signal back meanwhile, so none meets the handler put back.
void install(int signal_number, void (*handler)(int), int flags, bool only_over_default = false) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals();
  action.sa_flags = flags;
  struct sigaction previous {};
  if (::sigaction(signal_number, &action, &previous) != 0) return;
  const bool custom = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
  if (previous.sa_handler == SIG_IGN || (only_over_default && custom)) {
    ::sigaction(signal_number, &previous, nullptr);
  }
}

}  // namespace

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  for (int signal_number : kOtherEndingSignals) sigaddset(&set, signal_number);
  return set;
}

void install_signal_handlers() {
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &all, &before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  for (int signal_number : kEndingSignals) install(signal_number, on_ending_signal, 0);
  for (int signal_number : kOtherEndingSignals) install(signal_number, on_ending_signal, 0, true);
  install(SIGABRT, on_abort, SA_RESETHAND);
  for (int signal_number : kFaultSignals) install(signal_number, on_abort, SA_RESETHAND, true);
  install(SIGTSTP, on_stop, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace tamsk
