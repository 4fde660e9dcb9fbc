#!/usr/bin/env python3
"""A cross build's tamsk run beside the x86-64 Linux build's on copies of the
same directories: the ARM builds under qemu-user (through the script that
starts them under it), the Windows builds under wine. Each pair of runs must
end with the same exit code, write the same bytes to standard output and
leave the same files.

  files     without a terminal (every answer no): the sample, the worked
            example, a clean directory, a missing table, names in code page
            437 with control bytes, and two directories of the benchmark
            kit's generator with duplicates and deleted rows
  answered  through a terminal (a console under wine): the sample, the worked
            example, the code page 437 names and a generated directory,
            answered yes and yes, and no and yes
  large     the generator's table of 11,500,000 address rows (2.17 GB, past
            2 GiB and 10,000,000 rows) with 0.1 % duplicates, checked without
            a terminal and then repaired, answered yes: the same output and
            files, and renumbered rows beyond the first 2 GiB

Usage: cross_run_test.py MODE --program PATH --linux-tamsk BIN --source DIR
                         [--generator BIN] [--wine WINE]
--program is the build's program (for an ARM build, the script that starts it
under qemu-user); with --wine it is a tamsk.exe, run under that wine in the
prefix that WINEPREFIX names. Exit 0 passed, 1 failed, 77 skipped (no
emulator, no x86-64 build to compare with, no generator for a mode that needs
it)."""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
sys.path.insert(0, os.path.join(HERE, "..", "windows"))

import directories  # noqa: E402
import run_tamsk  # noqa: E402
import screen  # noqa: E402
import wine_run_test  # noqa: E402
from wine_run_test import check  # noqa: E402

SKIP = 77
LARGE_ROWS = 11_500_000
TWO_GIB = 2 << 30
LARGE_LIMIT = 1800  # seconds for one run on the large table
# Two copies of the table and one of its address.dbf as it was, with room
# for the temporary indexes.
LARGE_SPACE = 7 << 30


class LinuxProgram:
    """A Linux build's program (an ARM one through its emulator's script)."""

    def __init__(self, path):
        self.path = path

    def without_terminal(self, directory, timeout=60):
        return run_tamsk.run_without_terminal(self.path, directory, timeout)

    def answered(self, directory, answers, timeout=60):
        return run_tamsk.run_with_terminal(self.path, directory, answers, timeout)


class WineProgram:
    """A Windows build's tamsk.exe under wine, run as the wine runs run it:
    without a console, or answered through one; each run within `timeout`."""

    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def without_terminal(self, directory, timeout=60):
        wine_run_test.STEP_LIMIT = timeout
        return wine_run_test.run_exe_without_console(self.wine, self.exe, directory)

    def answered(self, directory, answers, timeout=60):
        wine_run_test.STEP_LIMIT = timeout
        return wine_run_test.run_exe_with_console(self.wine, self.exe, directory, answers)


def compare(title, built_run, reference_run, same_files=None):
    """`same_files`: whether the two directories hold the same files after
    the runs, None where the caller compares them later."""
    check(built_run.exit_code == reference_run.exit_code,
          f"{title}: exit code {built_run.exit_code}, the x86-64 build's {reference_run.exit_code}")
    check(built_run.output == reference_run.output,
          f"{title}: the output differs from the x86-64 build's: "
          + screen.show_difference(reference_run.output, built_run.output))
    if same_files is not None:
        check(same_files, f"{title}: the files left differ from the x86-64 build's")


def cases(args, generated_shapes):
    sample = directories.copy_sample(os.path.join(args.source, "sample", "velmor"))
    made = [("the sample", sample), ("the worked example", directories.write_worked_example),
            ("code page 437 names", directories.write_code_page_437_names)]
    if args.generator:
        made += [(f"generated, {a} address and {g} group rows", directories.generated(args.generator, a, g, seed))
                 for a, g, seed in generated_shapes]
    return made


def files(args, program, reference):
    shapes = [(20000, 3000, 29), (5000, 0, 30)]
    made = cases(args, shapes) + [("a clean directory", directories.write_clean),
                                  ("a missing table", directories.write_missing)]
    for title, make in made:
        with directories.Pair(make) as pair:
            built_run = program.without_terminal(pair.built)
            reference_run = reference.without_terminal(pair.reference)
            compare(title + ", without a terminal", built_run, reference_run,
                    directories.contents(pair.built) == directories.contents(pair.reference))
            if title == "code page 437 names":
                for name in directories.CODE_PAGE_437_ADDRESS_NAMES + directories.CODE_PAGE_437_GROUP_NAMES:
                    check(name.encode("latin-1") in built_run.output,
                          f"the name {name!r} is not in the output byte for byte")


def answered(args, program, reference):
    for title, make in cases(args, [(20000, 3000, 31)]):
        for answers in (["y", "y"], ["n", "y"]):
            with directories.Pair(make) as pair:
                built_run = program.answered(pair.built, answers)
                reference_run = reference.answered(pair.reference, answers)
                compare(f"{title}, answered {' and '.join(answers)}", built_run, reference_run,
                        directories.contents(pair.built) == directories.contents(pair.reference))
                check(built_run.answered == reference_run.answered,
                      f"{title}: {built_run.answered} questions asked, {reference_run.answered} by the x86-64 build")


def digests(directory):
    """sha256 of every file in `directory`, read a piece at a time."""
    found = {}
    for name in sorted(os.listdir(directory)):
        digest = hashlib.sha256()
        with open(os.path.join(directory, name), "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                digest.update(piece)
        found[name] = digest.hexdigest()
    return found


def last_difference(first, second):
    """The offset just past the last byte in which two files of one size
    differ, 0 when they do not."""
    size = os.path.getsize(first)
    piece = 1 << 20
    with open(first, "rb") as a, open(second, "rb") as b:
        for start in range((size - 1) // piece * piece, -1, -piece):
            a.seek(start)
            b.seek(start)
            x, y = a.read(piece), b.read(piece)
            if x != y:
                return start + max(i for i in range(len(x)) if x[i] != y[i]) + 1
    return 0


def large(args, program, reference):
    free = shutil.disk_usage(tempfile.gettempdir()).free
    if free < LARGE_SPACE:
        print(f"SKIP: the large table needs {LARGE_SPACE >> 20} MiB in {tempfile.gettempdir()}, "
              f"which has {free >> 20} MiB free")
        return SKIP
    make = directories.generated(args.generator, LARGE_ROWS, 20000, 33, duplicate_rate=0.001)
    with directories.Pair(make) as pair:
        address = os.path.join(pair.reference, "address.dbf")
        check(os.path.getsize(address) > TWO_GIB, f"address.dbf holds {os.path.getsize(address)} bytes only")
        original = os.path.join(pair.root, "address.original")
        shutil.copyfile(address, original)
        runs = []
        for directory, build in ((pair.reference, reference), (pair.built, program)):
            checked = build.without_terminal(directory, LARGE_LIMIT)
            repaired = build.answered(directory, ["y", "y"], LARGE_LIMIT)
            runs.append((checked, repaired, digests(directory)))
        (reference_checked, reference_repaired, reference_files), (checked, repaired, files_left) = runs
        check(reference_checked.output.count(b"Duplicate: ") >= LARGE_ROWS // 1000,
              "the x86-64 build did not find the table's duplicates")
        compare("the large table checked", checked, reference_checked)
        compare("the large table repaired", repaired, reference_repaired, files_left == reference_files)
        print(f"{LARGE_ROWS} rows, {os.path.getsize(address)} bytes; "
              f"{repaired.output.count(b'Fixing User: ')} rows renumbered")
        # The repair wrote rows past 2 GiB: an offset truncated to 32 bits
        # would have put them elsewhere, and the files would differ.
        changed_to = last_difference(original, address)
        check(changed_to > TWO_GIB, f"no renumbered row lies beyond 2 GiB (the last change ends at {changed_to})")
        os.remove(original)
        rerun = reference.without_terminal(pair.reference, LARGE_LIMIT)
        check(b"Duplicate: " not in rerun.output, "the repaired table still has duplicates")


MODES = {"files": files, "answered": answered, "large": large}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=sorted(MODES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--linux-tamsk", default="")
    parser.add_argument("--source", required=True)
    parser.add_argument("--generator", default="")
    parser.add_argument("--wine", default="")
    args = parser.parse_args()
    if not args.linux_tamsk or not os.access(args.linux_tamsk, os.X_OK):
        print("SKIP: no x86-64 Linux build of tamsk to compare with (configure with -DTAMSK_LINUX_TAMSK=PATH)")
        return SKIP
    if args.generator and not os.access(args.generator, os.X_OK):
        args.generator = ""
    if not args.generator:
        message = "no generator (the x86-64 build's bench/generate_velmor, -DTAMSK_BENCH=ON there)"
        if args.mode == "large":
            print("SKIP: " + message)
            return SKIP
        print("note: " + message + ": the generated directories are left out")
    if args.wine:
        unready = wine_run_test.wine_unready(args.wine)
        if unready is not None:
            return unready
        program = WineProgram(args.wine, args.program)
    else:
        program = LinuxProgram(args.program)
    # Both builds ask the terminal for the cursor, so that the keys are typed
    # once the question reads them.
    os.environ["TERM"] = "xterm"
    if MODES[args.mode](args, program, LinuxProgram(args.linux_tamsk)) == SKIP:
        return SKIP
    return wine_run_test.outcome()


if __name__ == "__main__":
    sys.exit(main())
