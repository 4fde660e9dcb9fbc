#!/usr/bin/env python3
"""Writes the sample Velmor directory: small dBASE III tables with rows that
share a number in both the address and the group table."""
import os
import struct
import sys

CONFIG_FIELDS = [
    ("max_baud", "N", 6), ("port", "N", 1), ("special", "N", 1), ("irq", "N", 2),
    ("base", "N", 6), ("init1", "C", 40), ("init2", "C", 40), ("prefix", "C", 40),
    ("suffix", "C", 40), ("number", "C", 40), ("name", "C", 24), ("title", "C", 30),
    ("addr1", "C", 30), ("addr2", "C", 30), ("city", "C", 30), ("state", "C", 2),
    ("zip", "C", 12), ("areacode", "C", 4), ("country", "C", 20), ("get_forums", "N", 1),
    ("get_phone", "N", 1), ("sys_info", "N", 1), ("purge_days", "N", 4), ("age", "N", 4),
    ("scan_hdr", "N", 1), ("read_wait", "N", 1), ("scan_lib", "N", 1), ("scan_wait", "N", 3),
    ("outbox", "N", 1), ("lintnum", "N", 8), ("lsession", "N", 8), ("laddr", "N", 8),
    ("lgroup", "N", 8), ("fsys_msg", "N", 1), ("file_len", "N", 2), ("file_ext", "N", 2),
    ("icon_set", "N", 1), ("sort", "N", 2), ("split", "N", 1), ("detect", "N", 1),
    ("dummy1", "N", 5), ("dummy2", "N", 5), ("pack", "N", 3), ("dummy4", "N", 7),
    ("version", "N", 3),
]
ADDRESS_FIELDS = [("key", "C", 20), ("user_id", "C", 60), ("user_name", "C", 40),
                  ("notes", "C", 60), ("number", "N", 8)]
GROUP_FIELDS = [("name", "C", 20), ("number", "N", 8)]


def cell(kind, width, value):
    text = str(value)
    if kind == "N":
        return text.rjust(width)[:width].encode("latin-1")
    return text.ljust(width)[:width].encode("latin-1")


def dbf(fields, rows, date=(124, 3, 9)):
    record_length = 1 + sum(w for _, _, w in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<B3BIHH20x", 0x03, *date, len(rows), header_length, record_length))
    for name, kind, width in fields:
        out += struct.pack("<11sc4xBB14x", name.upper().encode(), kind.encode(), width, 0)
    out += b"\x0d"
    for row in rows:
        out += b" " + b"".join(cell(k, w, row.get(n, "")) for n, k, w in fields)
    out += b"\x1a"
    return bytes(out)


def main(directory):
    os.makedirs(directory, exist_ok=True)
    people = [("alpha", "Alpha Centauri", 3), ("beta", "Beta Pictoris", 5), ("gamma", "Gamma Draconis", 3),
              ("delta", "Delta Cephei", 3), ("eps", "Epsilon Eridani", 9), ("zeta", "Zeta Reticuli", 5)]
    address = [{"key": k, "user_id": k + "@velmor.example", "user_name": n,
                "notes": "sample row", "number": num} for k, n, num in people]
    groups = [{"name": "Red", "number": 1}, {"name": "Blue", "number": 1},
              {"name": "Green", "number": 2}]
    config = [{"max_baud": 9600, "port": 1, "laddr": 7, "lgroup": 3, "version": 100}]
    with open(os.path.join(directory, "address.dbf"), "wb") as f:
        f.write(dbf(ADDRESS_FIELDS, address))
    with open(os.path.join(directory, "group.dbf"), "wb") as f:
        f.write(dbf(GROUP_FIELDS, groups))
    with open(os.path.join(directory, "config.dbf"), "wb") as f:
        f.write(dbf(CONFIG_FIELDS, config))
    for stale in ("address.cdx", "group.cdx"):
        with open(os.path.join(directory, stale), "wb") as f:
            f.write(b"stale compound index\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "velmor"))
