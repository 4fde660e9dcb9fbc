#!/bin/sh
# Makes the Debian package from a configured build directory and checks it.
#   contents  what it holds (the program, its manual page, the copyright file
#             and the Debian changelog), its control fields, that the packed
#             manual page formats without warnings, that the packed program
#             finds upper-case tables, and that making it leaves the build
#             directory's list of installed files alone
#   lintian   lintian finds no error in it; its other findings are printed
# Usage: package_test.sh BUILD_DIR contents|lintian
# Exit 77 when cpack, dpkg-deb, python3 (contents) or lintian is missing.
set -eu
build=$1
mode=$2
tools="cpack dpkg-deb"
case $mode in
  contents) tools="$tools python3" ;;
  lintian) tools="$tools lintian" ;;
  *) echo "usage: package_test.sh BUILD_DIR contents|lintian"; exit 2 ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

list="$build/installed_files.txt"
list_before=$(cat "$list" 2>/dev/null || echo "(none)")
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/out/tamsk_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"

if [ "$mode" = lintian ]; then
  status=0
  lintian "$deb" >"$work/lintian.log" 2>&1 || status=$?
  cat "$work/lintian.log"
  ! grep -q '^E:' "$work/lintian.log" || fail "lintian found errors in $(basename "$deb")"
  [ "$status" -eq 0 ] || fail "lintian ended with status $status"
  echo "PASS: lintian finds no error in $(basename "$deb")"
  exit 0
fi

[ "$(cat "$list" 2>/dev/null || echo "(none)")" = "$list_before" ] ||
  fail "cpack changed $list"

dpkg-deb -c "$deb" >"$work/contents"
for file in usr/bin/tamsk usr/share/man/man1/tamsk.1.gz usr/share/doc/tamsk/copyright \
    usr/share/doc/tamsk/changelog.Debian.gz; do
  grep -q " \./$file\$" "$work/contents" || fail "no $file in $(cat "$work/contents")"
done
for field in 'Package: tamsk' 'Version: [0-9.]+-[0-9]+$' 'Section: utils' 'Maintainer: ' 'Depends: .*libc6'; do
  dpkg-deb -f "$deb" | grep -Eq "^$field" || fail "control field '$field' missing: $(dpkg-deb -f "$deb")"
done

dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/tamsk"
grep -q '^Copyright (c) [0-9]* The Tamsk developers$' "$doc/copyright" || fail "copyright file: $(cat "$doc/copyright")"
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^tamsk ($version) " ||
  fail "the changelog's first entry is not $version: $(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)"
if command -v groff >/dev/null 2>&1; then
  gzip -dc "$work/root/usr/share/man/man1/tamsk.1.gz" >"$work/tamsk.1"
  groff -man -Tutf8 -ww -z "$work/tamsk.1" 2>"$work/groff.log" || fail "groff failed"
  [ ! -s "$work/groff.log" ] || fail "groff warnings: $(cat "$work/groff.log")"
  for section in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' SCREEN KEYBOARD EXAMPLES 'SEE ALSO'; do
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
echo "PASS: $(basename "$deb") holds the program, its manual page, copyright and changelog, and runs"
