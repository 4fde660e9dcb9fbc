"""Third-party dBASE writers: each makes the three tables in a directory with
its own tool and its own habits (names, dates, language byte, end byte)."""

import csv
import json
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=240, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def text_of(value):
    return "" if value is None else str(value)


class ShapelibWriter:
    """dbfcreate declares the fields (given here in upper case), dbfadd appends
    one record per call."""
    name = "shapelib"
    tools = ["dbfcreate", "dbfadd"]
    can_delete = False

    def write(self, directory, table):
        path = os.path.join(directory, table.file_name)
        command = ["dbfcreate", path]
        for name, letter, width in table.layout:
            if letter == "N":
                command += ["-n", name.upper(), str(width), "0"]
            else:
                command += ["-s", name.upper(), str(width)]
        run(command)
        for row in table.rows:
            run(["dbfadd", path] + [text_of(v) for v in row])


class XBaseWriter:
    """Perl's XBase module: create with the declared names, set_record, and
    delete_record for the rows marked deleted."""
    name = "xbase"
    tools = ["perl"]
    can_delete = True

    @staticmethod
    def available():
        return subprocess.run(["perl", "-MXBase", "-MJSON::PP", "-e", "1"],
                              capture_output=True).returncode == 0

    def write(self, directory, table):
        description = {
            "file": os.path.join(directory, table.file_name),
            "fields": [[n, l, w] for n, l, w in table.layout],
            "rows": table.rows,
            "deleted": sorted(table.deleted),
        }
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(description, f)
        try:
            run(["perl", os.path.join(HERE, "xbase_write.pl"), f.name])
        finally:
            os.unlink(f.name)


class OgrWriter:
    """GDAL's ogr2ogr from CSV, with a .csvt giving each column's type and
    width, to the ESRI Shapefile driver, which writes a lone .dbf for a layer
    without geometry."""
    name = "ogr"
    tools = ["ogr2ogr"]
    can_delete = False

    def write(self, directory, table):
        stage = tempfile.mkdtemp(prefix="ogr-")
        try:
            base = os.path.splitext(table.file_name)[0]
            source = os.path.join(stage, base + ".csv")
            with open(source, "w", newline="") as f:
                out = csv.writer(f)
                out.writerow([name for name, _, _ in table.layout])
                for row in table.rows:
                    out.writerow([text_of(v) for v in row])
            with open(os.path.join(stage, base + ".csvt"), "w") as f:
                f.write(",".join(
                    f'"Integer({w})"' if l == "N" else f'"String({w})"' for _, l, w in table.layout) + "\n")
            run(["ogr2ogr", "-f", "ESRI Shapefile", os.path.join(directory, table.file_name), source])
        finally:
            shutil.rmtree(stage)


class LibreOfficeWriter:
    """LibreOffice Calc headless: a CSV whose header cells carry the dBASE field
    definitions ("name,C,20", "number,N,8,0") converted with the dBase filter."""
    name = "libreoffice"
    tools = ["soffice"]
    can_delete = False

    def write_all(self, directory, tables):
        stage = tempfile.mkdtemp(prefix="lo-")
        try:
            sources = []
            for table in tables:
                base = os.path.splitext(table.file_name)[0]
                source = os.path.join(stage, base + ".csv")
                with open(source, "w", newline="") as f:
                    out = csv.writer(f, delimiter=";")
                    out.writerow([f"{n},N,{w},0" if l == "N" else f"{n},{l},{w}" for n, l, w in table.layout])
                    for row in table.rows:
                        out.writerow([text_of(v) for v in row])
                sources.append(source)
            # Column formats: 2 (text) for character columns, so that a zip code
            # stays text, 1 (standard) for numbers; one conversion per table
            # because the formats differ.
            for table, source in zip(tables, sources):
                formats = "/".join(f"{i + 1}/{1 if l == 'N' else 2}" for i, (_, l, _) in enumerate(table.layout))
                run(["soffice", f"-env:UserInstallation=file://{stage}/profile", "--headless",
                     f"--infilter=CSV:59,34,76,1,{formats}", "--convert-to", "dbf:dBase:76",
                     "--outdir", directory, source])
            for table in tables:
                if not os.path.exists(os.path.join(directory, table.file_name)):
                    raise RuntimeError(f"soffice wrote no {table.file_name}")
        finally:
            shutil.rmtree(stage, ignore_errors=True)

    def write(self, directory, table):
        self.write_all(directory, [table])


WRITERS = {w.name: w for w in (ShapelibWriter(), XBaseWriter(), OgrWriter(), LibreOfficeWriter())}


def missing_tools(writer):
    missing = [tool for tool in writer.tools if shutil.which(tool) is None]
    if not missing and hasattr(writer, "available") and not writer.available():
        missing.append("the XBase Perl module")
    return missing


def write_tables(writer, directory, tables):
    if hasattr(writer, "write_all"):
        writer.write_all(directory, tables)
    else:
        for table in tables:
            writer.write(directory, table)
