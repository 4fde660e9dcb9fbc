"""The three Velmor tables as the interoperability tests make them: their
layouts, the sample rows with duplicates, what the repair must make of them,
and a reader and writer of dBASE III bytes that share no code with tamsk."""

import datetime
import os
import struct

# (name, type letter, width) in record order, as Velmor declares them.
ADDRESS_LAYOUT = [
    ("key", "C", 20),
    ("user_id", "C", 60),
    ("user_name", "C", 40),
    ("notes", "C", 60),
    ("number", "N", 8),
]

GROUP_LAYOUT = [
    ("name", "C", 20),
    ("number", "N", 8),
]

CONFIG_LAYOUT = [
    ("max_baud", "N", 6), ("port", "N", 1), ("special", "N", 1), ("irq", "N", 2),
    ("base", "N", 6), ("init1", "C", 40), ("init2", "C", 40), ("prefix", "C", 40),
    ("suffix", "C", 40), ("number", "C", 40), ("name", "C", 24), ("title", "C", 30),
    ("addr1", "C", 30), ("addr2", "C", 30), ("city", "C", 30), ("state", "C", 2),
    ("zip", "C", 12), ("areacode", "C", 4), ("country", "C", 20),
    ("get_forums", "N", 1), ("get_phone", "N", 1), ("sys_info", "N", 1),
    ("purge_days", "N", 4), ("age", "N", 4), ("scan_hdr", "N", 1),
    ("read_wait", "N", 1), ("scan_lib", "N", 1), ("scan_wait", "N", 3),
    ("outbox", "N", 1), ("lintnum", "N", 8), ("lsession", "N", 8),
    ("laddr", "N", 8), ("lgroup", "N", 8), ("fsys_msg", "N", 1),
    ("file_len", "N", 2), ("file_ext", "N", 2), ("icon_set", "N", 1),
    ("sort", "N", 2), ("split", "N", 1), ("detect", "N", 1), ("dummy1", "N", 5),
    ("dummy2", "N", 5), ("pack", "N", 3), ("dummy4", "N", 7), ("version", "N", 3),
]

# Address rows in record order: (key, user_id, user_name, notes, number before,
# number after the repair). Runs: 3 (Alpha, Gamma, Delta) and 5 (Beta, Eta).
# Seven rows, highest number 9: fresh numbers start at 10.
ADDRESS_ROWS = [
    ("ALPHA", "alpha@example.org", "Alpha", "keeps 3, first of its run", 3, 3),
    ("BETA", "beta@example.org", "Beta", "keeps 5", 5, 5),
    ("GAMMA", "gamma@example.org", "Gamma", "second of run 3", 3, 10),
    ("DELTA", "delta@example.org", "Delta", "third of run 3; commas, quotes \"x\"", 3, 11),
    ("EPSILON", "eps@example.org", "Epsilon", "highest number", 9, 9),
    ("ZETA", "zeta@example.org", "Zeta", "negative number sorts first", -1, -1),
    ("ETA", "eta@example.org", "Eta", "second of run 5", 5, 12),
]
ADDRESS_COUNTER = 13
# Alpha is marked deleted by writers that can delete: a deleted first row of a
# run keeps its number like a live one.
ADDRESS_DELETED = {0}

# Group rows: (name, number before, number after). Runs: 4 (Red, Blue, Yellow)
# and 7 (Cyan, Magenta). Six rows, highest 7: fresh numbers start at 8 and
# are given in walk order, so Yellow (run 4) comes before Magenta (run 7).
GROUP_ROWS = [
    ("Red", 4, 4),
    ("Green", 2, 2),
    ("Blue", 4, 8),
    ("Cyan", 7, 7),
    ("Magenta", 7, 10),
    ("Yellow", 4, 9),
]
GROUP_COUNTER = 11

CONFIG_ROW = {
    "max_baud": 38400, "port": 2, "special": 0, "irq": 4, "base": 1016,
    "init1": "ATZ", "init2": "AT&F E1 V1", "prefix": "ATDT", "suffix": "",
    "number": "555-0100", "name": "Velmor User", "title": "Sysop",
    "addr1": "1 Main Street", "addr2": "Suite 2", "city": "Portland",
    "state": "OR", "zip": "97201", "areacode": "503", "country": "USA",
    "get_forums": 1, "get_phone": 0, "sys_info": 1, "purge_days": 30, "age": 7,
    "scan_hdr": 1, "read_wait": 2, "scan_lib": 0, "scan_wait": 15, "outbox": 1,
    "lintnum": 1200, "lsession": 77, "laddr": 6, "lgroup": 3, "fsys_msg": 1,
    "file_len": 8, "file_ext": 3, "icon_set": 1, "sort": 2, "split": 0,
    "detect": 1, "dummy1": 12345, "dummy2": -4321, "pack": 100,
    "dummy4": 1234567, "version": 110,
}


class TableData:
    """One table to be written: a file name, a layout, rows of values (str for
    C fields, int for N fields) and the indices of rows to mark deleted."""

    def __init__(self, file_name, layout, rows, deleted=()):
        self.file_name = file_name
        self.layout = layout
        self.rows = rows
        self.deleted = set(deleted)


def sample_tables():
    """The three tables before the repair."""
    address = TableData("address.dbf", ADDRESS_LAYOUT,
                        [[k, u, n, t, before] for k, u, n, t, before, _ in ADDRESS_ROWS],
                        ADDRESS_DELETED)
    group = TableData("group.dbf", GROUP_LAYOUT,
                      [[n, before] for n, before, _ in GROUP_ROWS])
    config = TableData("config.dbf", CONFIG_LAYOUT,
                       [[CONFIG_ROW[name] for name, _, _ in CONFIG_LAYOUT]])
    return {"address": address, "group": group, "config": config}


# What the repair changes: per table, {row index: {field: new value}}.
def expected_changes():
    address = {i: {"number": after}
               for i, (_, _, _, _, before, after) in enumerate(ADDRESS_ROWS) if before != after}
    group = {i: {"number": after}
             for i, (_, before, after) in enumerate(GROUP_ROWS) if before != after}
    config = {0: {"laddr": ADDRESS_COUNTER, "lgroup": GROUP_COUNTER}}
    return {"address": address, "group": group, "config": config}


def duplicate_pairs(rows, name_of, number_of):
    """Pairs of names sharing a number, in the order the scan reports them:
    runs in ascending number, rows of a run in record order, every pair once."""
    order = sorted(range(len(rows)), key=lambda i: (number_of(rows[i]), i))
    pairs = []
    for a_pos, a in enumerate(order):
        for b in order[a_pos + 1:]:
            if number_of(rows[b]) != number_of(rows[a]):
                break
            pairs.append((name_of(rows[a]), name_of(rows[b])))
    return pairs


# ---------------------------------------------------------------------------
# dBASE III bytes: a minimal reader and writer of the test's own.

class DbfFile:
    """A dBASE III file as bytes: header fields, descriptors and raw records."""

    def __init__(self, data):
        if len(data) < 32:
            raise ValueError("shorter than a header")
        self.data = data
        self.version = data[0]
        self.date = tuple(data[1:4])
        self.record_count, self.header_length, self.record_length = struct.unpack_from("<IHH", data, 4)
        self.fields = []  # (name as stored, type letter, width, record offset)
        offset = 1
        pos = 32
        while pos + 32 <= self.header_length and data[pos] != 0x0D:
            raw_name = data[pos:pos + 11].split(b"\0", 1)[0]
            name = raw_name.decode("latin-1")
            letter = chr(data[pos + 11])
            width = data[pos + 16]
            self.fields.append((name, letter, width, offset))
            offset += width
            pos += 32

    def field(self, name):
        for stored, letter, width, offset in self.fields:
            if stored.lower() == name.lower():
                return stored, letter, width, offset
        raise KeyError(name)

    def record_start(self, index):
        return self.header_length + index * self.record_length

    def record(self, index):
        start = self.record_start(index)
        return self.data[start:start + self.record_length]

    def value(self, index, name):
        _, _, width, offset = self.field(name)
        rec = self.record(index)
        return rec[offset:offset + width]

    def deleted(self, index):
        return self.record(index)[0:1] == b"*"

    def rows(self):
        """Every record as (deleted, {lower-case field name: text as stored})."""
        out = []
        for i in range(self.record_count):
            values = {name.lower(): self.value(i, name).decode("latin-1")
                      for name, _, _, _ in self.fields}
            out.append((self.deleted(i), values))
        return out


def read_dbf(path):
    with open(path, "rb") as f:
        return DbfFile(f.read())


def format_number(value, width):
    """The dBASE III form of a whole number: right-justified decimal digits."""
    text = str(value)
    if len(text) > width:
        raise ValueError(f"{value} does not fit width {width}")
    return text.rjust(width).encode("ascii")


def format_field(value, letter, width):
    if letter == "N":
        return format_number(value, width)
    return str(value).encode("latin-1")[:width].ljust(width)


def write_dbf(path, table, names=None, date=(95, 7, 26), language=0):
    """Writes a dBASE III file with the given field names (the layout's own
    when none are given), ending in 0x1A."""
    names = names or [name for name, _, _ in table.layout]
    record_length = 1 + sum(width for _, _, width in table.layout)
    header_length = 32 + 32 * len(table.layout) + 1
    header = bytearray(32)
    header[0] = 0x03
    header[1:4] = bytes(date)
    struct.pack_into("<IHH", header, 4, len(table.rows), header_length, record_length)
    header[29] = language
    for name, (_, letter, width) in zip(names, table.layout):
        descriptor = bytearray(32)
        descriptor[0:len(name)] = name.encode("ascii")
        descriptor[11] = ord(letter)
        descriptor[16] = width
        header += descriptor
    header += b"\x0d"
    body = bytearray()
    for i, row in enumerate(table.rows):
        body += b"*" if i in table.deleted else b" "
        for value, (_, letter, width) in zip(row, table.layout):
            body += format_field(value, letter, width)
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(body) + b"\x1a")


def stamp_of(day):
    return (day.year - 1900, day.month, day.day)


def expected_repaired_bytes(original, changes, day):
    """The file as the repair must leave it: the original bytes with the header
    date set to day and each changed field rewritten in the dBASE form; every
    other byte, descriptors, unnamed fields and trailing bytes included, the
    same."""
    dbf = DbfFile(original)
    out = bytearray(original)
    out[1:4] = bytes(stamp_of(day))
    for index, fields in changes.items():
        for name, value in fields.items():
            _, _, width, offset = dbf.field(name)
            start = dbf.record_start(index) + offset
            out[start:start + width] = format_number(value, width)
    return bytes(out)


def check_layout(path, layout):
    """Raises when the file does not hold the declared fields with their widths."""
    dbf = read_dbf(path)
    problems = []
    if dbf.version not in (0x03, 0x83):
        problems.append(f"version byte {dbf.version:#04x}")
    for name, _, width in layout:
        try:
            _, _, stored_width, _ = dbf.field(name)
        except KeyError:
            problems.append(f"no field {name}")
            continue
        if stored_width != width:
            problems.append(f"{name} is {stored_width} wide, declared {width}")
    if problems:
        raise AssertionError(f"{os.path.basename(path)}: " + "; ".join(problems))


def habits(path):
    """The writer's own marks on a file that the table layer does not own:
    returned as text for the test log."""
    dbf = read_dbf(path)
    data = dbf.data
    names = [name for name, _, _, _ in dbf.fields]
    end = dbf.header_length + dbf.record_count * dbf.record_length
    marks = [
        f"version {dbf.version:#04x}",
        f"date bytes {dbf.date}",
        "names " + ("upper" if all(n == n.upper() for n in names) else "lower/mixed"),
        f"language byte {data[29]:#04x}",
        "descriptor bytes 12..15 " + ("used" if any(
            any(data[32 + 32 * i + 12:32 + 32 * i + 16]) for i in range(len(names))) else "zero"),
        f"{len(data) - end} byte(s) after the last record"
        + (" (0x1A)" if data[end:end + 1] == b"\x1a" else ""),
    ]
    return ", ".join(marks)


def today():
    return datetime.date.today()


def pair_tables():
    """The smallest Velmor tables with one pair in each (the fifteen-line
    screen when both answers are y): Alpha and Beta share 1, Red and Blue
    share 1; two rows each, highest 1, so Beta and Blue get 3 and the
    counters 4. Returns (address, group, config)."""
    address = TableData("address", ADDRESS_LAYOUT, [
        ["ALPHA", "alpha@example.org", "Alpha", "first", 1],
        ["BETA", "beta@example.org", "Beta", "second", 1],
    ])
    group = TableData("group", GROUP_LAYOUT, [["Red", 1], ["Blue", 1]])
    config = TableData("config", CONFIG_LAYOUT, [[CONFIG_ROW[n] for n, _, _ in CONFIG_LAYOUT]])
    return address, group, config
