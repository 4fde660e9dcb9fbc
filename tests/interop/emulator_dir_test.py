#!/usr/bin/env python3
"""A Velmor directory as a DOS emulator shows it on Linux: names in upper or
mixed case, the tables split between the current directory and DATA. Each
table is found whatever the case of its name, the "Deleting " line shows the
DOS form of the path, and no file is created under another spelling.

Usage: emulator_dir_test.py TAMSK [missing|repair]
Runs both groups of cases when none is named. Exit 0 passed, 1 failed."""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run_tamsk  # noqa: E402
import screen  # noqa: E402
import tables  # noqa: E402

# The 15-line screen: one pair in each table, both answers y.
ADDRESS, GROUP, CONFIG = tables.pair_tables()
# Two rows, highest 1: Beta and Blue get 3, the counters 4.
CHANGES = {"address": {1: {"number": 3}}, "group": {1: {"number": 3}},
           "config": {0: {"laddr": 4, "lgroup": 4}}}

# Each case: where each file lies (relative path as on disk), whether all
# three tables are there, and what the run must print.
CASES = [
    {
        "name": "upper-case tables split over the directory and DATA",
        "files": {"address": "ADDRESS.DBF", "config": "Config.Dbf", "group": "DATA/GROUP.DBF",
                  "address.cdx": "ADDRESS.CDX", "group.cdx": "DATA/GROUP.CDX"},
        # The current directory's address.cdx is the one deleted; DATA's stays.
        "kept": ["DATA/Address.Cdx"],
        "deleted": ("address.cdx", "DATA\\group.cdx"),
    },
    {
        "name": "a lower-case data directory with upper-case names",
        "files": {"address": "data/Address.Dbf", "config": "CONFIG.DBF", "group": "data/GROUP.DBF",
                  "address.cdx": "data/ADDRESS.CDX", "group.cdx": "data/GROUP.CDX"},
        "kept": [],
        "deleted": ("DATA\\address.cdx", "DATA\\group.cdx"),
    },
    {
        "name": "no compound index files",
        "files": {"address": "Data/ADDRESS.DBF", "config": "Data/CONFIG.DBF", "group": "GROUP.DBF"},
        "kept": [],
        "deleted": (None, None),
    },
]

# Missing-table cases: the first table not found is the one reported, so the
# ones before it were found under their upper-case names.
MISSING = [
    ({"address": "ADDRESS.DBF", "config": "Config.Dbf"}, "group.dbf"),
    ({"address": "DATA/ADDRESS.DBF", "group": "DATA/GROUP.DBF"}, "config.dbf"),
    ({"config": "CONFIG.DBF", "group": "GROUP.DBF"}, "address.dbf"),
]


def fail(message):
    raise AssertionError(message)


def listing(root):
    found = set()
    for directory, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def lay_out(root, files):
    tables_by_key = {"address": ADDRESS, "group": GROUP, "config": CONFIG}
    for key, relative in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if key in tables_by_key:
            upper = [n.upper() for n, _, _ in tables_by_key[key].layout]
            tables.write_dbf(path, tables_by_key[key], names=upper)
        else:
            with open(path, "wb") as f:
                f.write(b"stale " + key.encode())


def read(root, relative):
    with open(os.path.join(root, relative), "rb") as f:
        return f.read()


def repair_case(tamsk, case):
    root = tempfile.mkdtemp(prefix="tamsk-emulator-")
    try:
        lay_out(root, case["files"])
        for relative in case["kept"]:
            lay_out(root, {"kept": relative})
        original = {k: read(root, case["files"][k]) for k in ("address", "group", "config")}
        before = listing(root)
        day_before = tables.today()
        run = run_tamsk.run_with_terminal(tamsk, root, ["y", "y"])
        day_after = tables.today()
        address_deleted, group_deleted = case["deleted"]
        expected = screen.duplicates_run([("Alpha", "Beta")], [("Red", "Blue")], "y", "y",
                                         ["Beta"], address_deleted, ["Blue"], group_deleted)
        if run.output != expected:
            fail(f"{case['name']}: " + screen.show_difference(expected, run.output))
        if run.exit_code != 0:
            fail(f"{case['name']}: exit code {run.exit_code}")
        gone = {case["files"][k] for k in ("address.cdx", "group.cdx") if k in case["files"]}
        after = listing(root)
        if after != before - gone:
            fail(f"{case['name']}: files before {sorted(before)}, after {sorted(after)}; "
                 f"only {sorted(gone)} should have gone")
        for key in ("address", "group", "config"):
            actual = read(root, case["files"][key])
            wanted = {tables.expected_repaired_bytes(original[key], CHANGES[key], d)
                      for d in (day_before, day_after)}
            if actual not in wanted:
                fail(f"{case['name']}: {case['files'][key]} not repaired as expected")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def missing_case(tamsk, files, reported):
    root = tempfile.mkdtemp(prefix="tamsk-emulator-")
    try:
        lay_out(root, files)
        before = {relative: read(root, relative) for relative in listing(root)}
        run = run_tamsk.run_without_terminal(tamsk, root)
        expected = screen.missing_table(reported)
        if run.output != expected:
            fail(f"missing {reported}: " + screen.show_difference(expected, run.output))
        if run.exit_code != 1:
            fail(f"missing {reported}: exit code {run.exit_code}, expected 1")
        after = {relative: read(root, relative) for relative in listing(root)}
        if after != before:
            fail(f"missing {reported}: the directory changed: {sorted(before)} -> {sorted(after)}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["missing"], ["repair"]):
        print(__doc__)
        return 2
    tamsk = os.path.abspath(sys.argv[1])
    groups = sys.argv[2:] or ["missing", "repair"]
    failures = []
    for files, reported in (MISSING if "missing" in groups else []):
        try:
            missing_case(tamsk, files, reported)
            print(f"ok: {reported} missing, the tables before it found")
        except (AssertionError, TimeoutError) as error:
            failures.append(str(error))
    for case in (CASES if "repair" in groups else []):
        try:
            repair_case(tamsk, case)
            print(f"ok: {case['name']}")
        except (AssertionError, TimeoutError) as error:
            failures.append(str(error))
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
