"""Runs the built tamsk in a directory, standard input from /dev/null and
standard output into a pipe, either with a pseudo-terminal as its controlling
terminal (the keyboard it reads answers from) or with no terminal at all."""

import fcntl
import os
import pty
import select
import subprocess
import termios
import time

PROMPT = b"(y/n): "
CURSOR_QUERY = b"\x1b[6n"
CURSOR_REPORT = b"\x1b[1;1R"
KEY_PAUSE = 0.3  # seconds to wait for a cursor query after a prompt


class Run:
    def __init__(self, exit_code, output, terminal, answered, errors=b""):
        self.exit_code = exit_code   # negative: killed by that signal
        self.output = output         # bytes of standard output
        self.terminal = terminal     # bytes the program sent to the terminal
        self.answered = answered     # how many prompts were answered
        self.errors = errors         # bytes of standard error, where it was kept


def run_without_terminal(tamsk, directory, timeout=60):
    """A new session without a controlling terminal: every answer is no."""
    result = subprocess.run([tamsk], cwd=directory, stdin=subprocess.DEVNULL,
                            capture_output=True, start_new_session=True, timeout=timeout)
    return Run(result.returncode, result.stdout, b"", 0, result.stderr)


def run_with_terminal(tamsk, directory, answers, timeout=60):
    """Types answers[i] followed by Enter at the i-th "(y/n): " prompt and
    answers every cursor-position query on the terminal. The keys go out once
    the editor has asked where the cursor stands after the prompt, or after a
    short pause when it does not ask, so that they reach the editor itself."""
    master, slave = pty.openpty()

    def take_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([tamsk], cwd=directory, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True, pass_fds=(slave,),
                               preexec_fn=take_terminal)
    output = bytearray()
    terminal = bytearray()
    answered = 0
    queries_answered = 0
    prompt_seen = None  # (when, queries answered by then) for an unanswered prompt
    deadline = time.monotonic() + timeout
    stdout = process.stdout.fileno()
    open_fds = {stdout, master}
    try:
        while stdout in open_fds:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                process.kill()
                raise TimeoutError(f"tamsk did not end within {timeout} s; output so far: {bytes(output)!r}")
            ready, _, _ = select.select(list(open_fds), [], [], min(remaining, 0.05))
            for fd in ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    open_fds.discard(fd)
                elif fd == stdout:
                    output += chunk
                else:
                    terminal += chunk
            while terminal.count(CURSOR_QUERY) > queries_answered:
                os.write(master, CURSOR_REPORT)
                queries_answered += 1
            if output.count(PROMPT) > answered:
                if prompt_seen is None:
                    prompt_seen = (time.monotonic(), queries_answered)
                asked, queries_then = prompt_seen
                if queries_answered > queries_then or time.monotonic() - asked > KEY_PAUSE:
                    key = answers[answered] if answered < len(answers) else "\x1b"
                    os.write(master, key.encode("latin-1") + (b"\r" if key != "\x1b" else b""))
                    answered += 1
                    prompt_seen = None
        exit_code = process.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
        os.close(slave)
    return Run(exit_code, bytes(output), bytes(terminal), answered)
