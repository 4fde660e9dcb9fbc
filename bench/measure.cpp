// Runs one program and prints its wall time, peak resident memory and exit
// status on one line, for run_bench.sh:
//   measure [--output FILE] [--cwd DIR] [--timeout S] [--answer TEXT] -- PROGRAM ARGS...
// Without --answer the program runs in a session of its own with no
// controlling terminal and standard input from /dev/null, so every question
// it asks is cancelled. With --answer it runs on a fresh pseudo-terminal:
// TEXT and Enter are typed at each "(y/n): " prompt, and every cursor
// position query (ESC [ 6 n) is answered with row 1, column 1.
// Standard output of the program goes to FILE (default /dev/null).
// Printed: wall_seconds=W max_rss_kib=K exit=E  (E = 128 + signal when killed).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrompt = "(y/n): ";
constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorReport = "\x1b[1;1R";
// When no cursor query follows a prompt, the answer is typed after this long.
constexpr auto kAnswerFallback = std::chrono::milliseconds(100);

pid_t child_pid = 0;

void kill_child(int) {
  if (child_pid > 0) kill(child_pid, SIGKILL);
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "measure: %s\nusage: measure [--output FILE] [--cwd DIR] [--timeout S] "
               "[--answer TEXT] -- PROGRAM ARGS...\n",
               why);
  std::exit(2);
}

[[noreturn]] void exec_program(const std::string& cwd, char** program) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
    std::perror("measure: chdir");
    _exit(127);
  }
  execvp(program[0], program);
  std::perror("measure: exec");
  _exit(127);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Relays the program's output from the terminal's master side to `output`,
// typing the answer at each prompt and answering cursor queries, until the
// program has closed the terminal.
void drive_terminal(int master, int output, const std::string& answer) {
  std::string tail;  // the last bytes seen, for matches across reads
  int prompts_waiting = 0;
  Clock::time_point prompt_seen{};
  char buffer[65536];
  for (;;) {
    pollfd entry{master, POLLIN, 0};
    const int ready = poll(&entry, 1, prompts_waiting > 0 ? 10 : 1000);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // EIO: every slave side closed
      write_all(output, {buffer, static_cast<std::size_t>(got)});
      tail.append(buffer, static_cast<std::size_t>(got));
      // Prompts and cursor queries are taken in the order they came: a read
      // can hold a prompt and the query right behind it.
      bool queried = false;
      for (;;) {
        const std::size_t query = tail.find(kCursorQuery);
        const std::size_t prompt = tail.find(kPrompt);
        if (query == std::string::npos && prompt == std::string::npos) break;
        if (prompt == std::string::npos || (query != std::string::npos && query < prompt)) {
          write_all(master, kCursorReport);
          queried = true;
          tail.erase(0, query + kCursorQuery.size());
        } else {
          ++prompts_waiting;
          prompt_seen = Clock::now();
          queried = false;  // only a query after the prompt shows the editor reading
          tail.erase(0, prompt + kPrompt.size());
        }
      }
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      if (queried && prompts_waiting > 0) {
        write_all(master, answer + "\r");
        --prompts_waiting;
      }
    }
    if (prompts_waiting > 0 && Clock::now() - prompt_seen >= kAnswerFallback) {
      write_all(master, answer + "\r");
      --prompts_waiting;
      prompt_seen = Clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string output_path = "/dev/null";
  std::string cwd;
  std::string answer;
  bool answering = false;
  unsigned timeout = 1800;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) usage("an option lacks its value");
    if (option == "--output") {
      output_path = argv[++at];
    } else if (option == "--cwd") {
      cwd = argv[++at];
    } else if (option == "--timeout") {
      timeout = static_cast<unsigned>(std::strtoul(argv[++at], nullptr, 10));
    } else if (option == "--answer") {
      answer = argv[++at];
      answering = true;
    } else {
      usage("unknown option");
    }
  }
  if (at >= argc) usage("no program given");
  char** program = argv + at;

  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    std::perror("measure: output");
    return 2;
  }
  struct sigaction on_alarm {};
  on_alarm.sa_handler = kill_child;
  sigaction(SIGALRM, &on_alarm, nullptr);

  const Clock::time_point start = Clock::now();
  int master = -1;
  if (answering) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    child_pid = forkpty(&master, nullptr, nullptr, &size);
    if (child_pid == 0) exec_program(cwd, program);
  } else {
    child_pid = fork();
    if (child_pid == 0) {
      setsid();  // no controlling terminal: the program finds no keyboard
      const int null_input = open("/dev/null", O_RDONLY);
      dup2(null_input, STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      exec_program(cwd, program);
    }
  }
  if (child_pid < 0) {
    std::perror("measure: fork");
    return 2;
  }
  alarm(timeout);
  if (answering) drive_terminal(master, output, answer);

  int status = 0;
  rusage usage_of_child{};
  while (wait4(child_pid, &status, 0, &usage_of_child) < 0 && errno == EINTR) {
  }
  const Clock::time_point end = Clock::now();
  alarm(0);
  if (master >= 0) close(master);
  close(output);

  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("wall_seconds=%.6f max_rss_kib=%ld exit=%d\n",
              std::chrono::duration<double>(end - start).count(), usage_of_child.ru_maxrss, exit_code);
  return 0;
}
