#!/usr/bin/env python3
"""The Windows archive: `cpack -G ZIP` in the build directory makes
tamsk-1.0-win64.zip (tamsk-1.0-win32.zip from a 32-bit build) with tamsk.exe
for that Windows, the Windows read-me (README.txt, ASCII),
the manual as UTF-8 text with a byte-order mark and no hyphenated words
(tamsk.txt) and the licence, all with CR LF line breaks; the tamsk.exe it
carries runs alone under wine, and the read-me's batch file, run by cmd
without a console over four folders, says of each what the read-me says.

Usage: package_zip_test.py BUILD_DIR SOURCE_DIR WINE 32|64
Exit 0 passed, 1 failed, 77 skipped (no cpack or wine)."""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))

import tables  # noqa: E402

SKIP = 77
# The archive's name and the machine field of its program's PE header.
ARCHIVES = {"32": ("tamsk-1.0-win32", 0x014C), "64": ("tamsk-1.0-win64", 0x8664)}
BOM = b"\xef\xbb\xbf"
HYPHEN = "\u2010".encode()


def crlf_text(data):
    lines = data.split(b"\n")[:-1]
    return data.endswith(b"\n") and all(line.endswith(b"\r") for line in lines) and b"\x08" not in data


def batch_file(readme):
    """The read-me's velmor-check.bat, from "@echo off" to the paragraph after
    it, without the indent, with CR LF line breaks."""
    lines = readme.decode("ascii").split("\r\n")
    start = lines.index("  @echo off")
    end = next(i for i in range(start, len(lines)) if lines[i] and not lines[i].startswith("  "))
    body = [line[2:] for line in lines[start:end]]
    while body and not body[-1]:
        body.pop()
    return "\r\n".join(body) + "\r\n"


def write_folders(root):
    """HOME with duplicates, OFFICE clean, ARCHIVE without group.dbf, SHOP
    with a number field of the wrong width (report 290); the lines the batch
    file must print for them."""
    sample = tables.sample_tables()
    clean = tables.sample_tables()
    clean["address"].rows = [row[:4] + [i + 1] for i, row in enumerate(clean["address"].rows)]
    clean["group"].rows = [row[:1] + [i + 1] for i, row in enumerate(clean["group"].rows)]
    shop = tables.sample_tables()
    shop["address"].layout = [(n, t, 9 if n == "number" else w) for n, t, w in tables.ADDRESS_LAYOUT]
    folders = {"HOME": sample.values(), "OFFICE": clean.values(), "SHOP": shop.values(),
               "ARCHIVE": [sample["address"], sample["config"]]}
    for name, content in folders.items():
        os.makedirs(os.path.join(root, name))
        for table in content:
            tables.write_dbf(os.path.join(root, name, table.file_name), table)
    windows_root = "Z:" + root.replace("/", "\\")
    said = {"HOME": "duplicates", "OFFICE": "clean", "ARCHIVE": "not a Velmor folder",
            "SHOP": "failed, exit code 2"}
    return [f"{windows_root}\\{name}: {text}" for name, text in sorted(said.items())]


def contents(directory):
    found = {}
    for base, _, names in os.walk(directory):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                found[os.path.relpath(os.path.join(base, name), directory)] = f.read()
    return found


def pe_machine(program):
    """The machine field of a Windows program's PE header."""
    at = int.from_bytes(program[0x3C:0x40], "little")
    if program[:2] != b"MZ" or program[at:at + 4] != b"PE\0\0":
        return None
    return int.from_bytes(program[at + 4:at + 6], "little")


def run_without_console(wine, command, cwd):
    return subprocess.run([wine] + command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, timeout=120, env=dict(os.environ, WINEDEBUG="-all"))


def main():
    build, source, wine, bits = sys.argv[1:5]
    top, machine = ARCHIVES[bits]
    cpack = shutil.which("cpack")
    if cpack is None or shutil.which(wine) is None:
        print("SKIP: cpack or wine is not installed")
        return SKIP
    failures = []
    subprocess.run([cpack, "-G", "ZIP"], cwd=build, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(os.path.join(build, top + ".zip")) as archive:
        names = sorted(archive.namelist())
        expected = [f"{top}/{name}" for name in ("LICENSE.txt", "README.txt", "tamsk.exe", "tamsk.txt")]
        if names != expected:
            failures.append(f"the archive holds {names}, not {expected}")
        found = pe_machine(archive.read(f"{top}/tamsk.exe"))
        if found != machine:
            failures.append(f"tamsk.exe is for machine {found!r}, not {machine:#06x}")
        with open(os.path.join(source, "LICENSE"), "rb") as f:
            licence = f.read().replace(b"\n", b"\r\n")
        if archive.read(f"{top}/LICENSE.txt") != licence:
            failures.append("LICENSE.txt is not the licence with CR LF line breaks")
        readme = archive.read(f"{top}/README.txt")
        with open(os.path.join(source, "doc", "readme_windows.txt"), "rb") as f:
            if readme != f.read().replace(b"\n", b"\r\n") or not readme.isascii():
                failures.append("README.txt is not doc/readme_windows.txt in ASCII with CR LF line breaks")
        manual = archive.read(f"{top}/tamsk.txt")
        if not manual.startswith(BOM) or not crlf_text(manual):
            failures.append("tamsk.txt is not plain text with a byte-order mark and CR LF line breaks")
        if b"EXAMPLES" not in manual or "Günther".encode() not in manual or HYPHEN in manual:
            failures.append("tamsk.txt is not the manual in UTF-8 without hyphenated words")
        with tempfile.TemporaryDirectory(prefix="tamsk_zip_") as scratch:
            archive.extract(f"{top}/tamsk.exe", scratch)
            exe = os.path.join(scratch, top, "tamsk.exe")
            velmor = os.path.join(scratch, "velmor")
            shutil.copytree(os.path.join(source, "sample", "velmor"), velmor)
            run = run_without_console(wine, [exe], velmor)
            if run.returncode != 0 or not run.stdout.endswith(b"\r\nShutting Down!"):
                failures.append(f"the packed tamsk.exe ended with {run.returncode}: {run.stdout[-120:]!r}")

            # The batch file saved beside tamsk.exe, as the read-me says.
            with open(os.path.join(scratch, top, "velmor-check.bat"), "w", newline="") as f:
                f.write(batch_file(readme))
            dos = os.path.join(scratch, "dos")
            expected_lines = write_folders(dos)
            before = contents(dos)
            bat = "Z:" + os.path.join(scratch, top, "velmor-check.bat").replace("/", "\\")
            run = run_without_console(wine, ["cmd", "/c", bat, "Z:" + dos.replace("/", "\\")], scratch)
            said = [line for line in run.stdout.decode("latin-1").split("\r\n") if line.startswith("Z:")]
            if said != expected_lines:
                failures.append(f"velmor-check.bat said {said}, not {expected_lines}")
            if contents(dos) != before:
                failures.append("velmor-check.bat changed a file")
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: the archive's files, its tamsk.exe and the read-me's batch file")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
