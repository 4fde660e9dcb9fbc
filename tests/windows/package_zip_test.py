#!/usr/bin/env python3
"""The Windows archive: `cpack -G ZIP` in the build directory makes
tamsk-1.0-win64.zip with tamsk.exe, the manual as text and the licence, both
with CR LF line breaks; the tamsk.exe it carries runs alone under wine.

Usage: package_zip_test.py BUILD_DIR SOURCE_DIR WINE
Exit 0 passed, 1 failed, 77 skipped (no cpack or wine)."""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77
NAME = "tamsk-1.0-win64"


def main():
    build, source, wine = sys.argv[1:4]
    cpack = shutil.which("cpack")
    if cpack is None or shutil.which(wine) is None:
        print("SKIP: cpack or wine is not installed")
        return SKIP
    failures = []
    subprocess.run([cpack, "-G", "ZIP"], cwd=build, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(os.path.join(build, NAME + ".zip")) as archive:
        names = sorted(archive.namelist())
        expected = [f"{NAME}/LICENSE.txt", f"{NAME}/tamsk.exe", f"{NAME}/tamsk.txt"]
        if names != expected:
            failures.append(f"the archive holds {names}, not {expected}")
        with open(os.path.join(source, "LICENSE"), "rb") as f:
            licence = f.read().replace(b"\n", b"\r\n")
        if archive.read(f"{NAME}/LICENSE.txt") != licence:
            failures.append("LICENSE.txt is not the licence with CR LF line breaks")
        manual = archive.read(f"{NAME}/tamsk.txt")
        lines = manual.split(b"\n")[:-1]
        if not all(line.endswith(b"\r") for line in lines) or b"\x08" in manual:
            failures.append("tamsk.txt is not plain text with CR LF line breaks")
        if b"EXAMPLES" not in manual or "Günther".encode() not in manual:
            failures.append("tamsk.txt is not the manual in UTF-8")
        with tempfile.TemporaryDirectory(prefix="tamsk_zip_") as scratch:
            archive.extract(f"{NAME}/tamsk.exe", scratch)
            velmor = os.path.join(scratch, "velmor")
            shutil.copytree(os.path.join(source, "sample", "velmor"), velmor)
            run = subprocess.run([wine, os.path.join(scratch, NAME, "tamsk.exe")], cwd=velmor,
                                 stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
                                 timeout=120, env=dict(os.environ, WINEDEBUG="-all"))
            if run.returncode != 0 or not run.stdout.endswith(b"\r\nShutting Down!"):
                failures.append(f"the packed tamsk.exe ended with {run.returncode}: {run.stdout[-120:]!r}")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
