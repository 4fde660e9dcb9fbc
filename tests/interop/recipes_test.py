#!/usr/bin/env python3
"""The scripting recipes of the manual page (EXAMPLES), taken from man/tamsk.1
and run exactly as the page shows them, with the built tamsk first on PATH
and HOME in a scratch directory that holds the Velmor directories they name.

  check     velmor-check over four directories (duplicates, clean, a missing
            table, a damaged table): its output is the page's, no file changes
  keyboard  the runs answered at the keyboard, on a pseudo-terminal: the
            repair with output on the terminal, and the record kept in a
            file while the terminal shows the questions
  repair    answers through script(1): the tables repaired as the answers
            say, the renumbered rows counted
  codepage  names in code page 437 read through iconv as the page shows them
  documents every recipe that README.md shows stands there as in the page,
            and the formatted page shows each as written (when groff is there)

Usage: recipes_test.py TAMSK SOURCE_DIR check|keyboard|repair|codepage|documents
Exit 0 passed, 1 failed, 77 skipped (a tool of the recipe is missing)."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import tables  # noqa: E402

RUN_TIMEOUT = 120  # seconds for one recipe

# The escapes the recipes may use, with what the reader sees for each. Any
# other escape fails the test, so a recipe never runs other than it reads.
ROFF_ESCAPES = {
    "\\e": "\\", "\\-": "-", "\\(aq": "'", "\\(dq": '"', "\\&": "", "\\%": "",
    "\\(ti": "~", "\\(ha": "^", "\\(ga": "`", "\\(:u": "\u00fc", "\\(:o": "\u00f6",
    "\\(ss": "\u00df",
}


class Failure(Exception):
    pass


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(77)


def decode_roff(line):
    out = []
    i = 0
    while i < len(line):
        if line[i] != "\\":
            out.append(line[i])
            i += 1
            continue
        for escape, text in ROFF_ESCAPES.items():
            if line.startswith(escape, i):
                out.append(text)
                i += len(escape)
                break
        else:
            raise Failure(f"recipe line with an escape the test does not know: {line!r}")
    return "".join(out)


def manual_recipes(source_dir):
    """{name: text} for every block after a `.\\" recipe: NAME` comment: the
    lines between the next .EX and .EE, decoded, each ending in a newline."""
    with open(os.path.join(source_dir, "man", "tamsk.1"), encoding="ascii") as f:
        lines = f.read().split("\n")
    recipes = {}
    for at, line in enumerate(lines):
        m = re.fullmatch(r'\.\\" recipe: (\S+)', line)
        if not m:
            continue
        start = lines.index(".EX", at) + 1
        end = lines.index(".EE", start)
        body = lines[start:end]
        for text in body:
            if text.startswith((".", "'")):
                raise Failure(f"recipe {m.group(1)} holds a request line: {text!r}")
        recipes[m.group(1)] = "".join(decode_roff(text) + "\n" for text in body)
    return recipes


# ---------------------------------------------------------------------------
# Velmor directories.

def config_table():
    return tables.TableData("config.dbf", tables.CONFIG_LAYOUT,
                            [[tables.CONFIG_ROW[n] for n, _, _ in tables.CONFIG_LAYOUT]])


def address_table(rows, layout=tables.ADDRESS_LAYOUT):
    """rows: (name, number); names are str of code page 437 bytes."""
    return tables.TableData("address.dbf", layout,
                            [[f"K{i}", f"user{i}@example.org", name, "", number]
                             for i, (name, number) in enumerate(rows)])


def group_table(rows):
    return tables.TableData("group.dbf", tables.GROUP_LAYOUT, [[n, num] for n, num in rows])


CLEAN_ADDRESSES = [("Alpha", 1), ("Beta", 2), ("Gamma", 3)]
CLEAN_GROUPS = [("Red", 1), ("Green", 2)]


def make_velmor(directory, address, group, config=True, compound_indexes=True):
    os.makedirs(directory)
    for table in (address, group, config_table() if config else None):
        if table is not None:
            tables.write_dbf(os.path.join(directory, table.file_name), table)
    if compound_indexes:
        for name in ("address.cdx", "group.cdx"):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(b"stale compound index\n")


def times(directory):
    """{name: (modification, change time)} in nanoseconds."""
    return {name: (os.stat(os.path.join(directory, name)).st_mtime_ns, os.stat(os.path.join(directory, name)).st_ctime_ns)
            for name in sorted(os.listdir(directory))}


def snapshot(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


# ---------------------------------------------------------------------------
# Running a recipe.

class Home:
    """A scratch HOME with bin/tamsk linked to the built program."""

    def __init__(self, tamsk):
        self.path = tempfile.mkdtemp(prefix="tamsk-recipes-")
        self.bin = os.path.join(self.path, "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(tamsk), os.path.join(self.bin, "tamsk"))

    def velmor(self, *parts):
        return os.path.join(self.path, "dos", *parts)

    def run(self, recipe):
        """Runs the recipe's text with sh in HOME, in a session of its own
        without a terminal; returns (exit status, standard output)."""
        script = os.path.join(self.path, "recipe.sh")
        with open(script, "w") as f:
            f.write(recipe)
        env = dict(os.environ, HOME=self.path, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C")
        process = subprocess.Popen(["sh", script], cwd=self.path, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            out, err = process.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise Failure(f"the recipe did not end within {RUN_TIMEOUT} s:\n{recipe}")
        if err:
            print(f"recipe's standard error: {err!r}")
        return process.returncode, out

    def run_on_terminal(self, recipe, answers):
        """Runs the recipe's text with sh in HOME on a new pseudo-terminal,
        its controlling terminal and standard input, output and error: types
        answers[i] and Enter once the i-th question shows there, and answers
        the cursor-position queries. Returns (exit status, what the terminal
        was sent)."""
        script = os.path.join(self.path, "recipe.sh")
        with open(script, "w") as f:
            f.write(recipe)
        env = dict(os.environ, HOME=self.path, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C", TERM="xterm")
        master, slave = pty.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(["sh", script], cwd=self.path, env=env, stdin=slave, stdout=slave,
                                   stderr=slave, preexec_fn=take_terminal, pass_fds=(slave,))
        os.close(slave)
        shown = bytearray()
        queries = 0
        answered = 0
        deadline = time.monotonic() + RUN_TIMEOUT
        try:
            while process.poll() is None or select.select([master], [], [], 0)[0]:
                if time.monotonic() > deadline:
                    raise Failure(f"the recipe did not end within {RUN_TIMEOUT} s; shown: {bytes(shown[-300:])!r}")
                if select.select([master], [], [], 0.05)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
                while shown.count(b"\x1b[6n") > queries:
                    os.write(master, b"\x1b[1;1R")
                    queries += 1
                if shown.count(b"(y/n): ") > answered and answered < len(answers):
                    # The editor asks where the cursor stands behind the
                    # question before it reads a key.
                    time.sleep(0.5)
                    os.write(master, answers[answered].encode() + b"\r")
                    answered += 1
            status = process.wait(timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
        return status, bytes(shown)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def require(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")


# ---------------------------------------------------------------------------
# The recipes.

def test_check(tamsk, recipes):
    home = Home(tamsk)
    try:
        with open(os.path.join(home.bin, "velmor-check"), "w") as f:
            f.write(recipes["check"])
        sample = tables.sample_tables()
        make_velmor(home.velmor("HOME", "VELMOR"), sample["address"], sample["group"])
        make_velmor(home.velmor("OFFICE", "VELMOR"), address_table(CLEAN_ADDRESSES),
                    group_table(CLEAN_GROUPS))
        make_velmor(home.velmor("ARCHIVE", "VELMOR"), address_table(CLEAN_ADDRESSES), None)
        # A number field of the wrong width: the run ends with report 290.
        wide_number = [(n, t, 9 if n == "number" else w) for n, t, w in tables.ADDRESS_LAYOUT]
        make_velmor(home.velmor("SHOP", "VELMOR"), address_table(CLEAN_ADDRESSES, wide_number),
                    group_table(CLEAN_GROUPS))
        names = ("ARCHIVE", "HOME", "OFFICE", "SHOP")
        before = {name: (snapshot(home.velmor(name, "VELMOR")), times(home.velmor(name, "VELMOR")))
                  for name in names}

        status, out = home.run(recipes["check-run"])
        if status != 0 or out.decode() != recipes["check-output"]:
            raise Failure(f"exit status {status}, output:\n{out.decode()}\nexpected:\n"
                          f"{recipes['check-output']}")
        for name in names:
            after = (snapshot(home.velmor(name, "VELMOR")), times(home.velmor(name, "VELMOR")))
            if after != before[name]:
                changed = sorted(set(after[1]) ^ set(before[name][1]) |
                                 {k for k in after[1] if after[1][k] != before[name][1].get(k)} |
                                 {k for k in after[0] if after[0][k] != before[name][0].get(k)})
                raise Failure(f"{name}/VELMOR changed by a check: {changed}")
    finally:
        home.close()
    print("PASS: velmor-check reports each directory as the page shows and changes nothing, not even a time")


def repaired_case(address, group):
    """What 'y' to every question must make of a directory: {file: bytes} and
    the number of renumbered rows. address and group are (TableData, changes,
    counter) with changes {} for a clean table."""
    day = tables.today()
    expected = {}
    config_changes = {}
    fixed = 0
    for (table, changes, counter), field in ((address, "laddr"), (group, "lgroup")):
        original = encode(table)
        if changes:
            expected[table.file_name] = tables.expected_repaired_bytes(original, changes, day)
            config_changes[field] = counter
            fixed += len(changes)
        else:
            expected[table.file_name] = original
    config = encode(config_table())
    expected["config.dbf"] = tables.expected_repaired_bytes(config, {0: config_changes}, day)
    return expected, fixed


def encode(table):
    with tempfile.NamedTemporaryFile() as f:
        tables.write_dbf(f.name, table)
        return f.read()


def test_repair(tamsk, recipes):
    require("script", "grep")
    sample = tables.sample_tables()
    changes = tables.expected_changes()
    both = (sample["address"], changes["address"], tables.ADDRESS_COUNTER)
    only_group = (sample["group"], changes["group"], tables.GROUP_COUNTER)
    clean_address = (address_table(CLEAN_ADDRESSES), {}, None)
    clean_group = (group_table(CLEAN_GROUPS), {}, None)
    cases = [
        ("duplicates in both tables: two questions", both, only_group),
        ("duplicates in the group table only: its question takes the first line",
         clean_address, only_group),
        ("duplicates in the address table only: the second line is left over",
         both, clean_group),
    ]
    prompts = {b"Errors exist in the address book!  Fix it? (y/n): y\r",
               b"Errors exist in group database!  Fix it? (y/n): y\r"}
    for name, address, group in cases:
        home = Home(tamsk)
        try:
            directory = home.velmor("VELMOR")
            make_velmor(directory, address[0], group[0])
            expected, fixed = repaired_case(address, group)
            status, out = home.run(recipes["repair"])
            problems = []
            if status != 0 or out != f"{fixed}\n".encode():
                problems.append(f"exit status {status}, output {out!r}, expected {fixed} renumbered rows")
            after = snapshot(directory)
            for file_name, data in expected.items():
                if after.get(file_name) != data:
                    problems.append(f"{file_name} is not as the answers make it")
            for table, cdx in ((address, "address.cdx"), (group, "group.cdx")):
                if (cdx in after) == bool(table[1]):
                    problems.append(f"{cdx} {'stayed' if cdx in after else 'was deleted'}")
            log = after.get("tamsk.log", b"")
            asked = sum(log.count(p) for p in prompts)
            if asked != sum(1 for t in (address, group) if t[1]):
                problems.append(f"{asked} questions answered y in the log: {log!r}")
            leftover = set(after) - set(expected) - {"address.cdx", "group.cdx", "tamsk.log"}
            if leftover:
                problems.append(f"files left behind: {sorted(leftover)}")
            if problems:
                raise Failure(f"{name}: " + "; ".join(problems))
            print(f"ok: {name}")
        finally:
            home.close()
    print("PASS: the answers given through script reach the questions and repair as they say")


def test_keyboard(tamsk, recipes):
    """The two runs answered at the keyboard, both questions answered y: the
    tables are repaired, and every question showed on the terminal; with the
    record, the file holds the run's bytes and the terminal showed it too."""
    sample = tables.sample_tables()
    changes = tables.expected_changes()
    both = (sample["address"], changes["address"], tables.ADDRESS_COUNTER)
    group = (sample["group"], changes["group"], tables.GROUP_COUNTER)
    prompts = (b"Errors exist in the address book!  Fix it? (y/n): ",
               b"Errors exist in group database!  Fix it? (y/n): ")
    for name in ("repair-here", "record"):
        home = Home(tamsk)
        try:
            directory = home.velmor("VELMOR")
            make_velmor(directory, both[0], group[0])
            expected, fixed = repaired_case(both, group)
            status, shown = home.run_on_terminal(recipes[name], ["y", "y"])
            problems = []
            if status != 0:
                problems.append(f"exit status {status}")
            if any(shown.count(p) != 1 for p in prompts):
                problems.append(f"the questions did not each show once on the terminal: {shown[-400:]!r}")
            if shown.count(b"Fixing ") != fixed:
                problems.append(f"{shown.count(b'Fixing ')} Fixing lines on the terminal, not {fixed}")
            after = snapshot(directory)
            for file_name, data in expected.items():
                if after.get(file_name) != data:
                    problems.append(f"{file_name} is not as the answers make it")
            log = after.pop("tamsk.log", None)
            if name == "record":
                if log is None or not log.startswith(b"\r\nTAMSK 1.0") or any(log.count(p + b"y\r") != 1 for p in prompts) \
                        or log.count(b"Fixing ") != fixed or b"\x1b" in log:
                    problems.append(f"tamsk.log does not hold the run: {log!r}")
            elif log is not None:
                problems.append("a log was written")
            if problems:
                raise Failure(f"{name}: " + "; ".join(problems))
            print(f"ok: {name}")
        finally:
            home.close()
    print("PASS: the runs at the keyboard show every question on the terminal and repair as answered")


def test_codepage(tamsk, recipes):
    require("iconv", "tr", "grep")
    if subprocess.run(["iconv", "-f", "CP437", "-t", "UTF-8"], input=b"\x81",
                      capture_output=True).stdout != "\u00fc".encode():
        skip("iconv does not convert from CP437")
    home = Home(tamsk)
    try:
        directory = home.velmor("VELMOR")
        # ü is 0x81, ö 0x94 and ß 0xE1 in code page 437.
        make_velmor(directory, address_table([("G\x81nther M\x94ller", 4), ("Anna", 2),
                                              ("J\x81rgen Wei\xe1", 4)]),
                    group_table(CLEAN_GROUPS))
        before = snapshot(directory)
        status, out = home.run(recipes["codepage"])
        if status != 0 or out.decode("utf-8") != recipes["codepage-output"]:
            raise Failure(f"exit status {status}, output {out!r}, expected "
                          f"{recipes['codepage-output']!r}")
        if snapshot(directory) != before:
            raise Failure("the check run changed the directory")
    finally:
        home.close()
    print("PASS: names in code page 437 come out through iconv as the page shows")


def test_documents(recipes, source_dir):
    # The README shows some of the recipes: each block of it that uses a
    # Velmor directory under ~/dos, or is a script, must be one of the
    # page's, as it stands there, so that what it shows is what runs here.
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        readme_blocks = [m.group(1) for m in re.finditer(r"```(?:sh)?\n(.*?)```", f.read(), re.S)]
    readme_recipes = [block for block in readme_blocks if "~/dos" in block or block.startswith("#!")]
    strays = [block for block in readme_recipes if block not in recipes.values()]
    if strays:
        raise Failure(f"README.md shows recipes that are not the manual page's as they stand there: {strays}")
    if shutil.which("groff") is None:
        print("note: groff is not installed; the formatted page was not compared")
    else:
        formatted = subprocess.run(
            ["groff", "-man", "-Tutf8", "-P-c", "-P-b", "-P-u", os.path.join(source_dir, "man", "tamsk.1")],
            capture_output=True, check=True).stdout.decode("utf-8")
        shown = "\n".join(line.strip() for line in formatted.split("\n"))
        for name, text in recipes.items():
            wanted = "\n".join(line.strip() for line in text.rstrip("\n").split("\n"))
            if wanted not in shown:
                raise Failure(f"the formatted page does not show recipe {name} as it runs:\n{text}")
    print(f"PASS: {len(readme_recipes)} recipes of README.md as the manual page has them, "
          f"{len(recipes)} shown as written by the page")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tamsk, source_dir, mode = sys.argv[1:]
    try:
        recipes = manual_recipes(source_dir)
        needed = {"check", "check-run", "check-output", "repair-here", "record", "repair", "codepage",
                  "codepage-output"}
        if not needed <= set(recipes):
            raise Failure(f"recipes missing from the manual page: {sorted(needed - set(recipes))}")
        if mode == "check":
            test_check(tamsk, recipes)
        elif mode == "keyboard":
            test_keyboard(tamsk, recipes)
        elif mode == "repair":
            test_repair(tamsk, recipes)
        elif mode == "codepage":
            test_codepage(tamsk, recipes)
        elif mode == "documents":
            test_documents(recipes, source_dir)
        else:
            print(__doc__)
            return 2
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
