"""Readers of dBASE tables: the test's own byte reader and third-party tools.
Each gives a table as a list of rows, each row a dict of lower-case field
name to value as that reader presents it (trailing blanks removed, None for
a value the reader calls null), plus "_deleted" where the reader tells it."""

import json
import os
import shutil
import subprocess

import tables

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class BytesReader:
    name = "bytes"
    skips_deleted = False

    def available(self):
        return True

    def read(self, path):
        return [dict({k: v.rstrip(" ") for k, v in values.items()}, _deleted=deleted)
                for deleted, values in tables.read_dbf(path).rows()]


class DbfdumpReader:
    """shapelib's dbfdump -m: "Record: n" and one "NAME: value" line per field."""
    name = "dbfdump"
    skips_deleted = False

    def available(self):
        return shutil.which("dbfdump") is not None

    def read(self, path):
        rows = []
        for line in run(["dbfdump", "-m", path]).splitlines():
            if line.startswith("Record: "):
                rows.append({})
            elif rows and ": " in line:
                name, value = line.split(": ", 1)
                value = value.rstrip(" ")
                rows[-1][name.strip().lower()] = None if value == "(NULL)" else value.strip()
        return rows


class XBaseReader:
    """Perl's XBase module, through xbase_read.pl."""
    name = "xbase"
    skips_deleted = False

    def available(self):
        return shutil.which("perl") is not None and subprocess.run(
            ["perl", "-MXBase", "-MJSON::PP", "-e", "1"], capture_output=True).returncode == 0

    def read(self, path):
        data = json.loads(run(["perl", os.path.join(HERE, "xbase_read.pl"), path]))
        names = [n.lower() for n in data["fields"]]
        rows = []
        for record in data["rows"]:
            row = {"_deleted": bool(record[0])}
            for name, value in zip(names, record[1:]):
                row[name] = value.rstrip(" ") if isinstance(value, str) else value
            rows.append(row)
        return rows


class OgrinfoReader:
    """GDAL's ogrinfo -al -q: "OGRFeature(layer):n" and "  name (Type) = value".
    It leaves deleted records out."""
    name = "ogrinfo"
    skips_deleted = True

    def available(self):
        return shutil.which("ogrinfo") is not None

    def read(self, path):
        rows = []
        for line in run(["ogrinfo", "-ro", "-al", "-q", path]).splitlines():
            if line.startswith("OGRFeature("):
                rows.append({})
            elif rows and line.startswith("  ") and " = " in line:
                head, value = line.strip().split(" = ", 1)
                name = head.split(" (", 1)[0]
                rows[-1][name.lower()] = None if value == "(null)" else value.rstrip(" ")
        return rows


READERS = [BytesReader(), DbfdumpReader(), XBaseReader(), OgrinfoReader()]


def available_readers():
    return [r for r in READERS if r.available()]


def as_int(value):
    """A number as a reader shows it; None or an empty text for no value."""
    if value is None or (isinstance(value, str) and value.strip() == ""):
        return None
    if isinstance(value, (int, float)):
        return int(value)
    return int(float(value.strip()))


def same_text(value, expected):
    return ("" if value is None else str(value).rstrip(" ")) == expected
