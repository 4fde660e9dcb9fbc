#!/usr/bin/env python3
"""tamsk.exe run under wine as a user runs it on Windows, standard output in a
file, beside the Linux build's tamsk on copies of the same directories: the
bytes written and the files left must be the same.

  no_console  without a console (every answer no): the sample, the worked
              example, a clean directory and a missing table
  console     answered through the console, which wine makes of a
              pseudo-terminal: yes and yes, no and yes, "yes" typed in full,
              Esc, and typing on past Enter; standard output into a file, the
              questions shown on the console
  in_use      address.dbf held by a second wine program (as Velmor holds it)
              is refused, and the same directory is repaired once it is let go;
              standard output appended to address.dbf by cmd: the text goes
              to standard error, the table is refused and stays as it was
  interrupt   Ctrl-C at the second question erases both temporary indexes
              and ends the run as Ctrl-C ends a Windows program
  read_only_index  address.cdx with the read-only attribute (attrib +r):
              the answer y ends the run with report 5 before any row
              changes, as a read-only file does on Linux; with the attribute
              cleared the next run repairs both tables
  own_console standard input, output and error all on a console that no
              other process shares, as after a double click in Explorer:
              the window waits for a key after the last line, with the
              files already as the run leaves them; started by cmd on the
              same console it does not wait
  check       --check: a table held by a second wine program is its report,
              a read-only copy is checked as on Linux, and nothing changes
  console_names  standard output on the console too: names of code page 437
              letters and of escape sequences and control bytes show as
              characters, and no byte of them reaches the terminal behind
              the console as a control

Usage: wine_run_test.py MODE --tamsk-exe EXE --hold-exe EXE --linux-tamsk BIN
                        --source DIR
WINEPREFIX must name a prefix of the test run's own. Exit 0 passed, 1 failed,
77 skipped (no wine, or no Linux build to compare with)."""

import argparse
import fcntl
import os
import pty
import select
import shutil
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))

from directories import (Pair, contents, copy_sample, write_clean, write_missing,  # noqa: E402
                         write_worked_example)
import run_tamsk  # noqa: E402
import screen  # noqa: E402
import tables  # noqa: E402

SKIP = 77
PROMPT = b"(y/n): "
STEP_LIMIT = 60  # seconds for any one run
# The low byte of STATUS_CONTROL_C_EXIT (0xC000013A), the exit code of a
# console program that Ctrl-C ends, as wine hands it to Linux.
CONTROL_C_EXIT = 0x3A
TEMPORARY_INDEXES = ("temp0000.fdx", "temp0001.fdx")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def wine_environment():
    return dict(os.environ, WINEDEBUG="-all")


# ---------------------------------------------------------------------------
# Runs

def run_exe_without_console(wine, exe, directory, arguments=()):
    """A new session without a terminal: wine gives the program no console."""
    result = subprocess.run([wine, exe, *arguments], cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                            start_new_session=True, timeout=STEP_LIMIT, env=wine_environment())
    return run_tamsk.Run(result.returncode, result.stdout, b"", 0)


def start_on_terminal(command, directory, all_on_terminal=False, environment=None):
    """Starts `command` in a session of its own whose controlling terminal
    and standard input are a new pseudo-terminal, so that wine makes a
    console of it; standard output and error are that terminal too when
    `all_on_terminal`, else a pipe and nothing. `environment`: the wine
    environment unless given. Returns (process, master)."""
    master, slave = pty.openpty()

    def take_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(command, cwd=directory, stdin=slave,
                               stdout=slave if all_on_terminal else subprocess.PIPE,
                               stderr=slave if all_on_terminal else subprocess.DEVNULL,
                               preexec_fn=take_terminal, pass_fds=(slave,),
                               env=environment if environment is not None else wine_environment())
    os.close(slave)
    return process, master


def end_on_terminal(process, master):
    if process.poll() is None:
        process.kill()
        process.wait()
    os.close(master)


def run_exe_with_console(wine, exe, directory, answers, after_prompt=None):
    """Runs tamsk.exe with a pseudo-terminal as its controlling terminal and
    standard input, so that wine makes a console of it, standard output in a
    pipe. Types answers[i] and Enter at the i-th prompt (Esc alone for None);
    `after_prompt(i, master, process)` may act instead of typing."""
    process, master = start_on_terminal([wine, exe], directory)
    output = bytearray()
    answered = 0
    deadline = time.monotonic() + STEP_LIMIT
    stdout = process.stdout.fileno()
    shown = bytearray()  # what the console shows, for a run that wrote nothing
    try:
        open_fds = {stdout, master}
        while stdout in open_fds:
            if time.monotonic() > deadline:
                process.kill()
                raise TimeoutError(f"tamsk.exe did not end in time; output so far: {bytes(output)!r}")
            ready, _, _ = select.select(list(open_fds), [], [], 0.05)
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
                    shown += chunk
            if output.count(PROMPT) > answered:
                if after_prompt is not None:
                    after_prompt(answered, master, process)
                else:
                    key = answers[answered] if answered < len(answers) else None
                    os.write(master, b"\x1b" if key is None else key.encode("latin-1") + b"\r")
                answered += 1
        exit_code = process.wait(timeout=STEP_LIMIT)
    finally:
        end_on_terminal(process, master)
    if not output:
        # Nothing on standard output: what wine itself said, if anything.
        print(f"tamsk.exe wrote nothing (exit code {exit_code}); the console showed: {bytes(shown[-1000:])!r}")
    return run_tamsk.Run(exit_code, bytes(output), b"", answered)


def run_linux_with_terminal(linux_tamsk, directory, answers):
    keys = ["\x1b" if a is None else a for a in answers]
    return run_tamsk.run_with_terminal(linux_tamsk, directory, keys)


def compare(title, pair, windows_run, linux_run, expected=None):
    check(windows_run.exit_code == linux_run.exit_code,
          f"{title}: exit code {windows_run.exit_code} on Windows, {linux_run.exit_code} on Linux")
    check(windows_run.output == linux_run.output,
          f"{title}: Windows and Linux output differ: " + screen.show_difference(linux_run.output, windows_run.output))
    if expected is not None:
        check(windows_run.output == expected,
              f"{title}: " + screen.show_difference(expected, windows_run.output))
    check(contents(pair.built) == contents(pair.reference), f"{title}: the files left differ")


# ---------------------------------------------------------------------------
# Modes

def worked_example_output(address_echo, group_echo, fixed):
    address_pairs = tables.duplicate_pairs(tables.ADDRESS_ROWS, lambda r: r[2], lambda r: r[4])
    group_pairs = tables.duplicate_pairs(tables.GROUP_ROWS, lambda r: r[0], lambda r: r[1])
    # The renumbered rows in walk order: by their old number, then record.
    def walk_order(rows, number_of):
        return [rows[i] for i in sorted(range(len(rows)), key=lambda i: (number_of(rows[i]), i))]
    fixed_users = [r[2] for r in walk_order(tables.ADDRESS_ROWS, lambda r: r[4]) if r[4] != r[5]]
    fixed_groups = [r[0] for r in walk_order(tables.GROUP_ROWS, lambda r: r[1]) if r[1] != r[2]]
    fixed_users = fixed_users if fixed[0] else []
    fixed_groups = fixed_groups if fixed[1] else []
    return screen.duplicates_run(address_pairs, group_pairs, address_echo, group_echo,
                                 fixed_users, "address.cdx" if fixed[0] else None, fixed_groups, None)


def no_console(args):
    cases = [
        ("the sample", copy_sample(os.path.join(args.source, "sample", "velmor")), None),
        ("the worked example", write_worked_example, worked_example_output("", "", (False, False))),
        ("a clean directory", write_clean, screen.clean_run()),
        ("a missing table", write_missing, screen.missing_table("group.dbf")),
    ]
    for title, make, expected in cases:
        with Pair(make) as pair:
            windows_run = run_exe_without_console(args.wine, args.tamsk_exe, pair.built)
            linux_run = run_tamsk.run_without_terminal(args.linux_tamsk, pair.reference)
            compare(title + " without a console", pair, windows_run, linux_run, expected)


def console(args):
    cases = [
        ("yes and yes", ["y", "y"], worked_example_output("y", "y", (True, True))),
        ("no and yes", ["n", "Y"], worked_example_output("n", "Y", (False, True))),
        ("yes typed in full", ["yes", "y"], worked_example_output("yes", "y", (False, True))),
        ("Esc at both", [None, None], worked_example_output("", "", (False, False))),
    ]
    for title, answers, expected in cases:
        with Pair(write_worked_example) as pair:
            windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, answers)
            linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, answers)
            check(windows_run.answered == 2, f"{title}: {windows_run.answered} questions asked on Windows")
            compare(title + " through the console", pair, windows_run, linux_run, expected)
    with Pair(copy_sample(os.path.join(args.source, "sample", "velmor"))) as pair:
        windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, ["y", "y"])
        linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, ["y", "y"])
        compare("the sample answered yes and yes", pair, windows_run, linux_run)
    # Standard output into a file by cmd: the console shows the run, its
    # questions and the echo of the answers included (the answers are typed
    # only once a question shows there), and the file gets the bytes it gets
    # without a console to show them.
    exe = "Z:" + os.path.abspath(args.tamsk_exe).replace("/", "\\")
    with Pair(write_worked_example) as pair:
        exit_code, terminal, _, _ = run_on_own_console([args.wine, "cmd", "/c", exe + " >..\\out.txt"],
                                                       pair.built, ["y", "y"])
        linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, ["y", "y"])
        with open(os.path.join(pair.root, "out.txt"), "rb") as f:
            output = f.read()
        check(exit_code == 0, f"output in a file: exit code {exit_code}")
        check(output == linux_run.output,
              "output in a file: " + screen.show_difference(linux_run.output, output))
        check(terminal.count(b"(y/n):") == 2 and b"Errors exist in the address book!" in terminal,
              f"output in a file: the questions are not shown on the console: {terminal[-300:]!r}")
        check(contents(pair.built) == contents(pair.reference), "output in a file: the files left differ")


class Holder:
    """A second wine program that holds `name` in `directory` open, as Velmor
    holds a table, from the start of the block to its end."""

    def __init__(self, args, directory, name):
        self.process = subprocess.Popen([args.wine, args.hold_exe, name], cwd=directory,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True, env=wine_environment())
        self.name = name

    def __enter__(self):
        ready, _, _ = select.select([self.process.stdout], [], [], STEP_LIMIT)
        said = self.process.stdout.readline() if ready else b""
        check(said == b"holding\n", f"the holder did not take {self.name}: {said!r}")
        return self

    def __exit__(self, *_):
        self.process.stdin.close()
        self.process.wait(timeout=STEP_LIMIT)
        check(self.process.returncode == 0, f"the holder ended with {self.process.returncode}")


def in_use(args):
    with Pair(write_worked_example) as pair:
        with Holder(args, pair.built, "address.dbf"):
            before = contents(pair.built)
            windows_run = run_exe_without_console(args.wine, args.tamsk_exe, pair.built)
            # On Linux any other process that has the file open holds it.
            with open(os.path.join(pair.reference, "address.dbf"), "rb"):
                linux_run = run_tamsk.run_without_terminal(args.linux_tamsk, pair.reference)
            check(b"QUELD Run-Time Error # 000261" in windows_run.output,
                  f"a held table is not refused: {windows_run.output!r}")
            compare("address.dbf held by another program", pair, windows_run, linux_run)
            check(contents(pair.built) == before, "a run refused for a held table changed a file")
    with Pair(write_worked_example) as pair:
        windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, ["y", "y"])
        check(windows_run.output == worked_example_output("y", "y", (True, True)),
              "once let go, the table is repaired: " + screen.show_difference(
                  worked_example_output("y", "y", (True, True)), windows_run.output))
    # Standard output appended to the table by cmd (`tamsk >>address.dbf`):
    # cmd's handle holds the table, and not a byte of the text reaches it;
    # the text, the report of the refused table included, goes to standard
    # error, and the report's explanation behind it.
    with Pair(write_worked_example) as pair:
        before = contents(pair.built)
        exe = "Z:" + os.path.abspath(args.tamsk_exe).replace("/", "\\")
        result = subprocess.run([args.wine, "cmd", "/c", f"{exe} >>address.dbf 2>..\\error.txt"],
                                cwd=pair.built, stdin=subprocess.DEVNULL, capture_output=True,
                                start_new_session=True, timeout=STEP_LIMIT, env=wine_environment())
        with open(os.path.join(pair.root, "error.txt"), "rb") as f:
            error_text = f.read()
        check(contents(pair.built) == before, "a run with its output into address.dbf changed a file")
        check(error_text.endswith(b"\r\nQUELD Run-Time Error # 000261\r\ntamsk: address.dbf: in use by another "
                                  b"program; close Velmor, or DOSBox with Velmor in it, and run again (report 261)\r\n"),
              f"the text did not go to standard error: {error_text!r} (exit {result.returncode})")


def check_mode(args):
    """--check beside the Linux build: a held table is its report (261) and
    nothing is written; a copy whose files have the read-only attribute is
    checked as it is, where a run is refused."""
    with Pair(write_worked_example) as pair:
        with Holder(args, pair.built, "group.dbf"):
            before = contents(pair.built)
            windows_run = run_exe_without_console(args.wine, args.tamsk_exe, pair.built, ["--check"])
            check(windows_run.exit_code == 2 and
                  windows_run.output.endswith(b"\r\nQUELD Run-Time Error # 000261\r\n"),
                  f"--check beside a held table: exit {windows_run.exit_code}, {windows_run.output!r}")
            check(contents(pair.built) == before, "--check beside a held table changed a file")
    with Pair(write_worked_example) as pair:
        for directory in (pair.built, pair.reference):
            for name in os.listdir(directory):
                os.chmod(os.path.join(directory, name), 0o444)
        before = contents(pair.built)
        windows_run = run_exe_without_console(args.wine, args.tamsk_exe, pair.built, ["--check"])
        linux = subprocess.run([args.linux_tamsk, "--check"], cwd=pair.reference, stdin=subprocess.DEVNULL,
                               capture_output=True, start_new_session=True, timeout=STEP_LIMIT)
        check(windows_run.exit_code == 3 == linux.returncode,
              f"--check of a read-only copy: exit {windows_run.exit_code} on Windows, {linux.returncode} on Linux")
        check(windows_run.output == linux.stdout,
              "--check of a read-only copy: " + screen.show_difference(linux.stdout, windows_run.output))
        check(contents(pair.built) == before, "--check of a read-only copy changed a file")
        refused = run_exe_without_console(args.wine, args.tamsk_exe, pair.built)
        check(refused.exit_code == 2 and b"QUELD Run-Time Error # 000261" in refused.output,
              f"a run on a read-only copy: exit {refused.exit_code}, {refused.output!r}")
        check(contents(pair.built) == before, "a run refused for a read-only copy changed a file")


def interrupt(args):
    with Pair(write_worked_example) as pair:
        before = contents(pair.built)
        seen = {}

        def no_then_control_c(question, master, process):
            if question == 0:
                os.write(master, b"n\r")
                return
            seen["indexes"] = [name for name in TEMPORARY_INDEXES
                               if os.path.exists(os.path.join(pair.built, name))]
            os.write(master, b"\x03")

        windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, [],
                                           after_prompt=no_then_control_c)
        check(seen.get("indexes") == list(TEMPORARY_INDEXES),
              f"the temporary indexes are not there at the question: {seen.get('indexes')}")
        check(windows_run.exit_code == CONTROL_C_EXIT,
              f"Ctrl-C ended the run with {windows_run.exit_code}, not {CONTROL_C_EXIT}")
        after = contents(pair.built)
        check(sorted(after) == sorted(before), f"Ctrl-C left {sorted(set(after) - set(before))}")
        # The address table answered no had its header written back at its
        # close; the group table was not closed.
        check(after["group.dbf"] == before["group.dbf"], "Ctrl-C changed group.dbf")
        check(windows_run.output.endswith(PROMPT), f"output after Ctrl-C: {windows_run.output[-80:]!r}")


def read_only_index(args):
    with Pair(write_worked_example) as pair:
        attrib = subprocess.run([args.wine, "attrib", "+r", "address.cdx"], cwd=pair.built,
                                stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
                                timeout=STEP_LIMIT, env=wine_environment())
        # Wine keeps the attribute as a file without write permission bits.
        mode = os.stat(os.path.join(pair.built, "address.cdx")).st_mode
        check(attrib.returncode == 0 and mode & 0o222 == 0,
              f"attrib +r did not make address.cdx read-only (exit {attrib.returncode}, mode {mode:o})")
        os.chmod(os.path.join(pair.reference, "address.cdx"), 0o444)
        before = contents(pair.built)
        windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, ["y", "y"])
        linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, ["y", "y"])
        check(windows_run.answered == 1, f"{windows_run.answered} questions asked before the report")
        check(windows_run.output.endswith(b"(y/n): y\r\r\nQUELD Run-Time Error # 000005\r\n"),
              f"the answer y did not end the run with report 5: {windows_run.output[-120:]!r}")
        compare("address.cdx read-only", pair, windows_run, linux_run)
        after = contents(pair.built)
        check(after["address.dbf"] == before["address.dbf"], "a row changed beside the read-only index")
        check("address.cdx" in after, "the read-only index is gone")
        subprocess.run([args.wine, "attrib", "-r", "address.cdx"], cwd=pair.built, stdin=subprocess.DEVNULL,
                       capture_output=True, start_new_session=True, timeout=STEP_LIMIT, env=wine_environment())
        os.chmod(os.path.join(pair.reference, "address.cdx"), 0o644)
        windows_run = run_exe_with_console(args.wine, args.tamsk_exe, pair.built, ["y", "y"])
        linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, ["y", "y"])
        compare("the attribute cleared, the next run", pair, windows_run, linux_run,
                worked_example_output("y", "y", (True, True)))
        check("address.cdx" not in contents(pair.built), "address.cdx is left after the repair")


CLOSE_WAIT_LINE = b"Press any key to close this window."
QUIET_WAIT = 1.0  # seconds a waiting window must stay open without a key


def run_on_own_console(command, directory, answers, key=b"x", environment=None):
    """Runs `command` with a pseudo-terminal as its controlling terminal and
    standard input, output and error, so that wine makes a console of it
    that the program has to itself. Types answers[i] and Enter at the i-th
    prompt. At the close-wait line: notes whether the program still runs
    after QUIET_WAIT and what the directory holds, then types `key`.
    Returns (exit code, terminal bytes, waited, files at the wait)."""
    process, master = start_on_terminal(command, directory, all_on_terminal=True, environment=environment)
    shown = bytearray()
    answered = 0
    waited = False
    at_wait = None
    deadline = time.monotonic() + STEP_LIMIT
    try:
        while process.poll() is None:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{command} did not end in time; shown so far: {bytes(shown[-300:])!r}")
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    shown += os.read(master, 4096)
                except OSError:
                    break
            # The console shows the prompt's last blank as a cursor move.
            if shown.count(b"(y/n):") > answered:
                key_text = answers[answered] if answered < len(answers) else ""
                os.write(master, key_text.encode("latin-1") + b"\r")
                answered += 1
            if not waited and CLOSE_WAIT_LINE in shown:
                time.sleep(QUIET_WAIT)
                waited = process.poll() is None
                at_wait = contents(directory)
                os.write(master, key)
        exit_code = process.wait(timeout=STEP_LIMIT)
    finally:
        end_on_terminal(process, master)
    return exit_code, bytes(shown), waited, at_wait


def own_console(args):
    wine = args.wine
    # Nothing to ask: the missing-table text, then the wait; exit code 1.
    with Pair(write_missing) as pair:
        exit_code, shown, waited, _ = run_on_own_console([wine, args.tamsk_exe], pair.built, [])
        check(waited, f"the window did not wait for a key: {shown[-200:]!r}")
        check(exit_code == 1, f"after the key the exit code is {exit_code}, not 1")
        check(shown.find(b"Shutting Down!") < shown.find(CLOSE_WAIT_LINE),
              f"the wait line is not after the run's last line: {shown[-200:]!r}")
    # Both questions answered: at the wait the files are those the Linux run
    # leaves, and the exit code after the key is the run's.
    with Pair(write_worked_example) as pair:
        exit_code, shown, waited, at_wait = run_on_own_console([wine, args.tamsk_exe], pair.built, ["y", "y"],
                                                               key=b"q")
        linux_run = run_linux_with_terminal(args.linux_tamsk, pair.reference, ["y", "y"])
        check(waited, f"the repaired run did not wait for a key: {shown[-200:]!r}")
        check(exit_code == 0 == linux_run.exit_code, f"exit code {exit_code} after the key at the wait")
        check(at_wait == contents(pair.reference), "at the wait the files are not those the run leaves")
        check(contents(pair.built) == contents(pair.reference), "the files left differ")
    # Started from cmd on the same console: no wait, the run's exit code.
    exe = "Z:" + os.path.abspath(args.tamsk_exe).replace("/", "\\")
    with Pair(write_missing) as pair:
        exit_code, shown, waited, _ = run_on_own_console([wine, "cmd", "/c", exe], pair.built, [])
        check(CLOSE_WAIT_LINE not in shown and not waited, f"started from cmd it waited: {shown[-200:]!r}")
        check(exit_code == 1 and b"Shutting Down!" in shown, f"from cmd: exit code {exit_code}, {shown[-200:]!r}")


def console_names(args):
    """Names that hold code page 437 letters, escape sequences and control
    bytes, shown on the console: wine writes what the console shows to the
    terminal in UTF-8, with sequences of its own (cursor, visibility, erase
    to the end of the line) but none of the names'."""
    def make(directory):
        data = tables.sample_tables()
        data["address"].deleted = set()
        data["address"].rows = [
            ["A", "a", "Plain", "", 1], ["B", "b", "G\x81nther M\x94ller\x1b]2;PWNED\x07", "", 1],
            ["C", "c", "Other", "", 2], ["D", "d", "\x90mile\rAddress book okay!\x1b[2J\x9b" "6n", "", 2]]
        data["group"].rows = [["Grp", 1], ["\x8e\x99\x9a\x05\x08\x7f", 1]]
        for table in data.values():
            tables.write_dbf(os.path.join(directory, table.file_name), table)

    shown = ["Duplicate: Plain, G\u00fcnther M\u00f6ller\u2190]2;PWNED\u2022",
             "Duplicate: Other, \u00c9mile\u266aAddress book okay!\u2190[2J\u00a26n",
             "Duplicate: Grp, \u00c4\u00d6\u00dc\u2663\u25d8\u2302",
             "Fixing User: G\u00fcnther M\u00f6ller\u2190]2;PWNED\u2022",
             "Fixing Group: \u00c4\u00d6\u00dc\u2663\u25d8\u2302"]
    with Pair(make) as pair:
        environment = dict(wine_environment(), LANG="C.UTF-8", TERM="xterm")
        environment.pop("LC_ALL", None)
        _, terminal, _, _ = run_on_own_console([args.wine, args.tamsk_exe], pair.built, ["y", "y"],
                                               environment=environment)
        text = terminal.decode("utf-8", errors="replace")
        for line in shown:
            check(line in text, f"not shown on the console: {line!r} in {terminal!r}")
        for sequence in (b"\x1b]", b"\x1b[2J", b"\x9b", b"\xc2\x9b", b"\x07", b"\x05", b"\x08", b"\x7f"):
            check(sequence not in terminal, f"{sequence!r} of a name reached the terminal: {terminal!r}")
        check(b"\rAddress book okay!" not in terminal.replace(b"\r\r\n", b"\n"),
              f"a name's CR reached the terminal: {terminal!r}")
        repaired = tables.read_dbf(os.path.join(pair.built, "address.dbf"))
        check([int(repaired.value(i, "number")) for i in range(4)] == [1, 5, 2, 6],
              "the answers did not repair the address table")


MODES = {"no_console": no_console, "console": console, "in_use": in_use, "interrupt": interrupt,
         "read_only_index": read_only_index, "own_console": own_console, "console_names": console_names,
         "check": check_mode}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=sorted(MODES))
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--tamsk-exe", required=True)
    parser.add_argument("--hold-exe", required=True)
    parser.add_argument("--linux-tamsk", default="")
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if not args.linux_tamsk or not os.access(args.linux_tamsk, os.X_OK):
        print("SKIP: no Linux build of tamsk to compare with (configure with -DTAMSK_LINUX_TAMSK=PATH)")
        return SKIP
    unready = wine_unready(args.wine)
    if unready is not None:
        return unready
    MODES[args.mode](args)
    return outcome()


def wine_unready(wine):
    """None when `wine` can run a test's programs; otherwise the test's exit
    status, said why: skipped without wine, failed without a prefix of the
    test's own."""
    if shutil.which(wine) is None:
        print("SKIP: wine is not installed")
        return SKIP
    if not os.environ.get("WINEPREFIX"):
        print("FAIL: WINEPREFIX is not set; the test must not use the user's prefix")
        return 1
    return None


def outcome():
    """The test's exit status from the checks made, said."""
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
