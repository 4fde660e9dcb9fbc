#!/usr/bin/env python3
"""Velmor's directory held by a DOS program running in DOSBox: a small DOS
program (hold.asm, assembled at test time) opens ADDRESS.DBF for reading and
writing, denying others, as Velmor does, and waits. DOSBox takes no lock on
the host, yet tamsk must count the table as in use: the run ends with report
261, a line on standard error names the table, and every table byte stays as
it was; tamsk --check ends the same way. Once the DOS program has let go and
DOSBox has ended, tamsk --check finds the duplicates (exit status 3) without
changing a byte or a time, and tamsk repairs the tables.

Usage: dosbox_hold_test.py TAMSK
Exit 0 passed, 1 failed, 77 skipped (dosbox or nasm missing)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run_tamsk  # noqa: E402
import screen  # noqa: E402
import tables  # noqa: E402

ADDRESS, GROUP, CONFIG = tables.pair_tables()
FILES = {"ADDRESS.DBF": ADDRESS, "CONFIG.DBF": CONFIG, "GROUP.DBF": GROUP}
# Beta and Blue get 3, the counters 4.
CHANGES = {"ADDRESS.DBF": {1: {"number": 3}}, "GROUP.DBF": {1: {"number": 3}},
           "CONFIG.DBF": {0: {"laddr": 4, "lgroup": 4}}}
IN_USE = b"\r\nQUELD Run-Time Error # 000261\r\n"
IN_USE_LINE = (b"tamsk: address.dbf: in use by another program; close Velmor, or DOSBox with Velmor in it, "
               b"and run again (report 261)\n")
LIMIT = 60  # seconds for each wait on DOSBox


def fail(message):
    raise AssertionError(message)


def wait_for(condition, what, process):
    deadline = time.monotonic() + LIMIT
    while not condition():
        if process.poll() is not None:
            fail(f"DOSBox ended (code {process.returncode}) before {what}")
        if time.monotonic() > deadline:
            fail(f"no {what} within {LIMIT} s")
        time.sleep(0.05)


def read_all(directory):
    return {name: open(os.path.join(directory, name), "rb").read() for name in sorted(os.listdir(directory))}


def times_of(directory):
    return {name: os.stat(os.path.join(directory, name)).st_mtime_ns for name in sorted(os.listdir(directory))}


def check_without_terminal(tamsk, directory):
    """tamsk --check in a session without a terminal: (exit status, output,
    standard error)."""
    result = subprocess.run([tamsk, "--check"], cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                            start_new_session=True, timeout=LIMIT)
    return result.returncode, result.stdout, result.stderr


def run_case(tamsk, root):
    velmor = os.path.join(root, "VELMOR")
    bin_dir = os.path.join(root, "BIN")
    home = os.path.join(root, "home")
    for directory in (velmor, bin_dir, home):
        os.makedirs(directory)
    for name, table in FILES.items():
        tables.write_dbf(os.path.join(velmor, name), table, names=[n.upper() for n, _, _ in table.layout])
    subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(bin_dir, "HOLD.COM"),
                    os.path.join(HERE, "hold.asm")], check=True)
    original = read_all(velmor)

    environment = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with open(os.path.join(root, "dosbox.log"), "wb") as log:
        dosbox = subprocess.Popen(
            ["dosbox", "-c", f"mount c {velmor}", "-c", f"mount d {bin_dir}", "-c", "c:",
             "-c", "d:\\hold.com", "-c", "exit"],
            env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
    try:
        held = os.path.join(bin_dir, "HELD.TXT")
        failed = os.path.join(bin_dir, "FAILED.TXT")
        wait_for(lambda: os.path.exists(held) or os.path.exists(failed), "table held by the DOS program",
                 dosbox)
        if os.path.exists(failed):
            fail("the DOS program could not open ADDRESS.DBF")

        run = run_tamsk.run_without_terminal(tamsk, velmor)
        if run.exit_code != 2 or not run.output.endswith(IN_USE):
            fail(f"while DOSBox holds the table: exit {run.exit_code}, output {run.output!r}")
        if run.errors != IN_USE_LINE:
            fail(f"while DOSBox holds the table, standard error: {run.errors!r}")
        status, output, errors = check_without_terminal(tamsk, velmor)
        if status != 2 or not output.endswith(IN_USE) or errors != IN_USE_LINE:
            fail(f"--check while DOSBox holds the table: exit {status}, output {output!r}, errors {errors!r}")
        if read_all(velmor) != original:
            fail("a table changed while DOSBox held it")

        open(os.path.join(bin_dir, "RELEASE.TXT"), "wb").close()
        deadline = time.monotonic() + LIMIT
        while dosbox.poll() is None:
            if time.monotonic() > deadline:
                fail(f"DOSBox did not end within {LIMIT} s of the release")
            time.sleep(0.05)
    finally:
        if dosbox.poll() is None:
            os.killpg(dosbox.pid, 9)
            dosbox.wait()

    times = times_of(velmor)
    status, output, errors = check_without_terminal(tamsk, velmor)
    if status != 3 or b"Duplicate: Alpha, Beta" not in output or errors:
        fail(f"--check after DOSBox ended: exit {status}, output {output!r}, errors {errors!r}")
    if read_all(velmor) != original or times_of(velmor) != times:
        fail("--check after DOSBox ended changed a file or its time")

    day_before = tables.today()
    run = run_tamsk.run_with_terminal(tamsk, velmor, ["y", "y"])
    day_after = tables.today()
    expected = screen.duplicates_run([("Alpha", "Beta")], [("Red", "Blue")], "y", "y", ["Beta"], None,
                                     ["Blue"], None)
    if run.output != expected:
        fail("after DOSBox ended: " + screen.show_difference(expected, run.output))
    if run.exit_code != 0:
        fail(f"after DOSBox ended: exit code {run.exit_code}")
    after = read_all(velmor)
    if sorted(after) != sorted(original):
        fail(f"files before {sorted(original)}, after {sorted(after)}")
    for name, changes in CHANGES.items():
        wanted = {tables.expected_repaired_bytes(original[name], changes, d) for d in (day_before, day_after)}
        if after[name] not in wanted:
            fail(f"{name} not repaired as expected")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("dosbox", "nasm"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return 77
    tamsk = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="tamsk-dosbox-")
    try:
        run_case(tamsk, root)
        print("ok: the table held in DOSBox is in use; repaired once DOSBox has ended")
        return 0
    except (AssertionError, TimeoutError, subprocess.CalledProcessError) as error:
        print(f"FAIL: {error}")
        log = os.path.join(root, "dosbox.log")
        if os.path.exists(log):
            print("DOSBox said:\n" + open(log, "rb").read().decode("latin-1"))
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
