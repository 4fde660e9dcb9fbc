"""Velmor directories on which two builds of tamsk are run side by side (the
Windows builds under wine, the ARM builds under qemu-user, each beside the
x86-64 Linux build), and what a run leaves in one: every build must print the
same bytes and leave the same files."""

import os
import shutil
import subprocess
import tempfile

import tables


def write_worked_example(directory):
    """The interoperability tests' tables: runs of duplicates in both."""
    for table in tables.sample_tables().values():
        tables.write_dbf(os.path.join(directory, table.file_name), table)
    with open(os.path.join(directory, "address.cdx"), "wb") as f:
        f.write(b"stale index")


def write_clean(directory):
    data = tables.sample_tables()
    data["address"].rows = [row[:4] + [i + 1] for i, row in enumerate(data["address"].rows)]
    data["group"].rows = [row[:1] + [i + 1] for i, row in enumerate(data["group"].rows)]
    for table in data.values():
        tables.write_dbf(os.path.join(directory, table.file_name), table)


def write_missing(directory):
    data = tables.sample_tables()
    for key in ("address", "config"):
        tables.write_dbf(os.path.join(directory, data[key].file_name), data[key])


def copy_sample(source):
    def make(directory):
        for name in os.listdir(source):
            shutil.copy(os.path.join(source, name), os.path.join(directory, name))
    return make


# Names in code page 437 as Velmor stores them: letters of the upper half,
# box-drawing bytes, control bytes and escape sequences, all in runs of
# duplicates, so that each is written in a "Duplicate:" and a "Fixing" line.
CODE_PAGE_437_ADDRESS_NAMES = [
    "G\x81nther M\x94ller", "J\x81rgen Wei\xe1", "\x90mile B\x84cker", "\xc4\xc4 Liste \xc4\xc4",
    "\x01\x02\x1b[2J\x07", "Se\xa4or \xa8Qu\xe9?", "\x9b6n\x7f\x08", "\xff\xfe\xfd",
]
CODE_PAGE_437_GROUP_NAMES = ["Gr\x81n", "\x8e\x99\x9a", "\x1b]2;x\x07", "\xb0\xb1\xb2\xdb"]


def write_code_page_437_names(directory):
    """Every name shares its number with the next one (pairs 1, 1, 2, 2, ...),
    and the group table's first name is deleted."""
    data = tables.sample_tables()
    data["address"].rows = [[f"K{i}", f"u{i}@example.org", name, "", i // 2 + 1]
                            for i, name in enumerate(CODE_PAGE_437_ADDRESS_NAMES)]
    data["address"].deleted = set()
    data["group"].rows = [[name, i // 2 + 1] for i, name in enumerate(CODE_PAGE_437_GROUP_NAMES)]
    data["group"].deleted = {0}
    for table in data.values():
        tables.write_dbf(os.path.join(directory, table.file_name), table)


def generated(generator, address_rows, group_rows, seed, duplicate_rate=0.01, deleted_rate=0.02):
    """A maker of a directory written by the benchmark kit's generator
    (generate_velmor): the same shape and seed give the same bytes."""
    def make(directory):
        subprocess.run([generator, directory, "--address-rows", str(address_rows),
                        "--group-rows", str(group_rows), "--duplicate-rate", str(duplicate_rate),
                        "--deleted-rate", str(deleted_rate), "--seed", str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
    return make


def contents(directory):
    """Every file under `directory` by its relative path, with its bytes."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


class Pair:
    """Two copies of one directory: `built` for the run of the build under
    test, `reference` for the x86-64 Linux build's."""

    def __init__(self, make):
        self.root = tempfile.mkdtemp(prefix="tamsk_pair_")
        self.built = os.path.join(self.root, "built")
        self.reference = os.path.join(self.root, "reference")
        for directory in (self.built, self.reference):
            os.mkdir(directory)
            make(directory)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.root, ignore_errors=True)
