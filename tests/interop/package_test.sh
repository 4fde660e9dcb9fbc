#!/bin/sh
# Makes the Debian package from a configured build directory and checks it:
# what it holds, its control fields, that the packed manual page formats
# without warnings, and that the packed program finds upper-case tables.
# Usage: package_test.sh BUILD_DIR   (exit 77 when cpack or dpkg-deb is missing)
set -eu
build=$1
for tool in cpack dpkg-deb python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/out/tamsk_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"

dpkg-deb -c "$deb" >"$work/contents"
grep -q ' \./usr/bin/tamsk$' "$work/contents" || fail "no usr/bin/tamsk in $(cat "$work/contents")"
grep -Eq ' \./usr/share/man/man1/tamsk\.1(\.gz)?$' "$work/contents" || fail "no manual page in the package"
for field in 'Package: tamsk' 'Section: utils' 'Maintainer: ' 'Depends: .*libc6'; do
  dpkg-deb -f "$deb" | grep -Eq "^$field" || fail "control field '$field' missing: $(dpkg-deb -f "$deb")"
done

dpkg-deb -x "$deb" "$work/root"
page=$(ls "$work"/root/usr/share/man/man1/tamsk.1*)
if command -v groff >/dev/null 2>&1; then
  case $page in *.gz) gzip -dc "$page" >"$work/tamsk.1" ;; *) cp "$page" "$work/tamsk.1" ;; esac
  groff -man -Tutf8 -ww -z "$work/tamsk.1" 2>"$work/groff.log" || fail "groff failed"
  [ ! -s "$work/groff.log" ] || fail "groff warnings: $(cat "$work/groff.log")"
  for section in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' SCREEN KEYBOARD; do
    grep -q "^\.SH $section\$" "$work/tamsk.1" || grep -q "^\.SH \"$section\"\$" "$work/tamsk.1" ||
      fail "manual page has no $section section"
  done
fi

# The packed program in a directory as an emulator shows it: all three tables
# found under upper- and mixed-case names, so the missing one is the last.
dir="$work/VELMOR"
mkdir -p "$dir/DATA"
INTEROP_DIR=$here python3 - "$dir" <<'PY'
import os, sys
sys.path.insert(0, os.environ["INTEROP_DIR"])
import tables
d = sys.argv[1]
t = tables.sample_tables()
tables.write_dbf(os.path.join(d, "ADDRESS.DBF"), t["address"], names=[n.upper() for n, _, _ in t["address"].layout])
tables.write_dbf(os.path.join(d, "Config.Dbf"), t["config"])
PY
status=0
(cd "$dir" && setsid "$work/root/usr/bin/tamsk" </dev/null >"$work/run.out" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "exit code $status with group.dbf missing, expected 1"
grep -q 'cannot find the database group.dbf\.' "$work/run.out" || fail "output: $(cat "$work/run.out")"
echo "PASS: $(basename "$deb") holds usr/bin/tamsk and its manual page, and runs"
