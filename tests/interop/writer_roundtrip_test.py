#!/usr/bin/env python3
"""Round trip through a third-party dBASE writer: the writer makes address.dbf,
group.dbf and config.dbf with duplicate numbers, tamsk runs on them (first
with no terminal, so every answer is no, then answering y twice through a
pseudo-terminal, then once more), and the tables are read back with every
reader at hand.

Usage: writer_roundtrip_test.py WRITER TAMSK
Exit 0 passed, 1 failed, 77 skipped (the writer's tool or a second reader is
missing)."""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import readers  # noqa: E402
import run_tamsk  # noqa: E402
import screen  # noqa: E402
import tables  # noqa: E402
import writers  # noqa: E402

SKIP = 77
TABLE_NAMES = ("address", "group", "config")
TEMP_INDEXES = ("temp0000.fdx", "temp0001.fdx")


def fail(message):
    raise AssertionError(message)


def check_equal(what, expected, actual):
    if expected != actual:
        if isinstance(expected, bytes) and isinstance(actual, bytes):
            fail(f"{what}: " + screen.show_difference(expected, actual))
        fail(f"{what}: expected {expected!r}, got {actual!r}")


def file_bytes(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def check_no_temporary_files(directory, when):
    left = [n for n in os.listdir(directory) if n.lower() in TEMP_INDEXES]
    if left:
        fail(f"{when}: temporary index files left behind: {left}")


def check_sample_values(reader, name, rows, sample, deleted_known):
    """What a reader sees before the repair is what the writer was given."""
    expected_rows = [(i, r) for i, r in enumerate(sample.rows)
                     if not (reader.skips_deleted and i in deleted_known)]
    check_equal(f"{reader.name}: rows of {name}", len(expected_rows), len(rows))
    for (index, values), row in zip(expected_rows, rows):
        for (field, letter, _), value in zip(sample.layout, values):
            got = row.get(field)
            if letter == "N":
                ok = readers.as_int(got) == value
            else:
                ok = readers.same_text(got, value)
            if not ok:
                fail(f"{reader.name}: {name} row {index + 1} field {field}: wrote {value!r}, read {got!r}")
        if "_deleted" in row:
            check_equal(f"{reader.name}: {name} row {index + 1} deleted", index in deleted_known, row["_deleted"])


def check_repaired_values(reader, before, after, deleted_known):
    """The repaired tables as one reader sees them: numbers unique, duplicates
    renumbered above the old highest, counters above every number, every
    other value as the same reader saw it before."""
    changes = tables.expected_changes()
    for name, field, counter_field in (("address", "number", "laddr"), ("group", "number", "lgroup")):
        # Record indices of the rows this reader shows (ogrinfo hides deleted ones).
        indices = [i for i in range(len(tables.sample_tables()[name].rows))
                   if not (reader.skips_deleted and name == "address" and i in deleted_known)]
        check_equal(f"{reader.name}: rows of {name} after the repair", len(before[name]), len(after[name]))
        old = [readers.as_int(r[field]) for r in before[name]]
        new = [readers.as_int(r[field]) for r in after[name]]
        if len(set(new)) != len(new):
            fail(f"{reader.name}: {name} numbers not unique after the repair: {new}")
        for index, old_number, new_number in zip(indices, old, new):
            wanted = changes[name].get(index, {}).get(field, old_number)
            check_equal(f"{reader.name}: {name} row {index + 1} number", wanted, new_number)
            if new_number != old_number and new_number <= max(old):
                fail(f"{reader.name}: {name} row {index + 1} got {new_number}, not above the old highest {max(old)}")
        counter = readers.as_int(after["config"][0][counter_field])
        check_equal(f"{reader.name}: config {counter_field}", changes["config"][0][counter_field], counter)
        if counter <= max(new):
            fail(f"{reader.name}: {counter_field} {counter} is not above the highest number {max(new)}")
        for row_before, row_after, index in zip(before[name], after[name], indices):
            for key in row_before:
                if key != field and row_before[key] != row_after.get(key):
                    fail(f"{reader.name}: {name} row {index + 1} {key} changed: "
                         f"{row_before[key]!r} -> {row_after.get(key)!r}")
    for key in before["config"][0]:
        if key not in ("laddr", "lgroup") and before["config"][0][key] != after["config"][0].get(key):
            fail(f"{reader.name}: config {key} changed: {before['config'][0][key]!r} -> {after['config'][0].get(key)!r}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in writers.WRITERS:
        print(__doc__)
        return 2
    writer = writers.WRITERS[sys.argv[1]]
    tamsk = os.path.abspath(sys.argv[2])
    missing = writers.missing_tools(writer)
    if missing:
        print(f"SKIP: {writer.name} needs {', '.join(missing)}")
        return SKIP
    available = readers.available_readers()
    if len(available) < 2:
        print("SKIP: no third-party dBASE reader (dbfdump, Perl XBase, ogrinfo) is installed")
        return SKIP
    if not os.access(tamsk, os.X_OK):
        fail(f"no program at {tamsk}")

    work = tempfile.mkdtemp(prefix=f"tamsk-{writer.name}-")
    try:
        sample = tables.sample_tables()
        deleted_known = tables.ADDRESS_DELETED if writer.can_delete else set()
        writers.write_tables(writer, work, [sample[n] for n in TABLE_NAMES])
        for name in TABLE_NAMES:
            path = os.path.join(work, sample[name].file_name)
            tables.check_layout(path, sample[name].layout)
            print(f"{writer.name} {sample[name].file_name}: {tables.habits(path)}")

        before = {}
        for reader in available:
            before[reader.name] = {}
            for name in TABLE_NAMES:
                rows = reader.read(os.path.join(work, sample[name].file_name))
                check_sample_values(reader, name, rows, sample[name],
                                    deleted_known if name == "address" else set())
                before[reader.name][name] = rows
        print(f"written by {writer.name} and read back by {', '.join(r.name for r in available)}")

        original = {n: file_bytes(work, sample[n].file_name) for n in TABLE_NAMES}
        stale = {"address.cdx": b"stale compound index of address.dbf",
                 "group.cdx": b"stale compound index of group.dbf"}
        for cdx, content in stale.items():
            with open(os.path.join(work, cdx), "wb") as f:
                f.write(content)

        address_pairs = tables.duplicate_pairs(tables.ADDRESS_ROWS, lambda r: r[2], lambda r: r[4])
        group_pairs = tables.duplicate_pairs(tables.GROUP_ROWS, lambda r: r[0], lambda r: r[1])

        # Without a terminal every question counts as no and nothing changes.
        run = run_tamsk.run_without_terminal(tamsk, work)
        check_equal("run without a terminal: output",
                    screen.duplicates_run(address_pairs, group_pairs, "", ""), run.output)
        check_equal("run without a terminal: exit code", 0, run.exit_code)
        for name in TABLE_NAMES:
            check_equal(f"{sample[name].file_name} after the run without a terminal",
                        original[name], file_bytes(work, sample[name].file_name))
        for cdx in stale:
            if not os.path.exists(os.path.join(work, cdx)):
                fail(f"{cdx} deleted although nothing was repaired")
        check_no_temporary_files(work, "run without a terminal")
        print("run without a terminal: both questions no, tables unchanged")

        # Answering y to both questions through the terminal repairs both tables.
        day_before = tables.today()
        run = run_tamsk.run_with_terminal(tamsk, work, ["y", "y"])
        day_after = tables.today()
        fixed_users = [tables.ADDRESS_ROWS[i][2] for i in sorted(
            tables.expected_changes()["address"], key=lambda i: (tables.ADDRESS_ROWS[i][4], i))]
        fixed_groups = [tables.GROUP_ROWS[i][0] for i in sorted(
            tables.expected_changes()["group"], key=lambda i: (tables.GROUP_ROWS[i][1], i))]
        check_equal("run answering y: output",
                    screen.duplicates_run(address_pairs, group_pairs, "y", "y", fixed_users, "address.cdx",
                                          fixed_groups, "group.cdx"), run.output)
        check_equal("run answering y: exit code", 0, run.exit_code)
        changes = tables.expected_changes()
        for name in TABLE_NAMES:
            actual = file_bytes(work, sample[name].file_name)
            candidates = {tables.expected_repaired_bytes(original[name], changes[name], d)
                          for d in (day_before, day_after)}
            if actual not in candidates:
                check_equal(f"{sample[name].file_name} after the repair",
                            tables.expected_repaired_bytes(original[name], changes[name], day_after), actual)
        for cdx in stale:
            if os.path.exists(os.path.join(work, cdx)):
                fail(f"{cdx} still there after the repair")
        check_no_temporary_files(work, "run answering y")
        print("run answering y: only the renumbered fields, the counters and the header date changed")

        for reader in available:
            after = {n: reader.read(os.path.join(work, sample[n].file_name)) for n in TABLE_NAMES}
            check_repaired_values(reader, before[reader.name], after, deleted_known)
        print(f"repaired tables read back by {', '.join(r.name for r in available)}")

        # A second run finds nothing to repair and leaves the files alone.
        repaired = {n: file_bytes(work, sample[n].file_name) for n in TABLE_NAMES}
        run = run_tamsk.run_with_terminal(tamsk, work, [])
        check_equal("second run: output", screen.clean_run(), run.output)
        check_equal("second run: exit code", 0, run.exit_code)
        for name in TABLE_NAMES:
            check_equal(f"{sample[name].file_name} after the second run",
                        repaired[name], file_bytes(work, sample[name].file_name))
        print("second run: no duplicates, tables unchanged")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"PASS: {writer.name}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, TimeoutError) as error:
        print(f"FAIL: {error}")
        sys.exit(1)
