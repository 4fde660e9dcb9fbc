#!/bin/sh
# Makes a package from a configured build directory and checks it.
#   contents  the Debian package: what it holds (the program, its manual
#             page, the copyright file, the Debian changelog, lintian's
#             overrides), its control fields, that the packed manual page
#             formats without warnings and apropos finds it by "dbase", that
#             the packed program finds upper-case tables, and that making it
#             leaves the build directory's list of installed files alone
#   lintian   lintian, pedantic and experimental tags included, finds
#             nothing in the Debian package
#   rpm       the RPM package: its name, header fields (licence, group,
#             summary, description, changelog) and files (no Debian ones),
#             and rpmlint finds no error in it but the missing signature
#             (rpmlintrc); its other findings are printed
#   archive   the Linux release archive: tamsk-VERSION-linux-ARCH.tar.gz
#             holds the static program, the manual page, the licence and the
#             read-me, and its program runs like the packed one (a cross
#             build's under the emulator that TAMSK_EMULATOR names)
# Usage: package_test.sh BUILD_DIR contents|lintian|rpm|archive
# Exit 77 when a tool of the mode (cpack, dpkg-deb, python3, lintian,
# rpmbuild, rpm, rpmlint, readelf) is missing, the build has no static
# program for the archive, or a cross build's machine has no run-time
# libraries here for its Debian package.
set -eu
build=$1
mode=$2
tools="cpack"
case $mode in
  contents) tools="$tools dpkg-deb python3" ;;
  lintian) tools="$tools dpkg-deb lintian" ;;
  rpm) tools="$tools rpmbuild rpm rpmlint" ;;
  archive) tools="$tools python3 readelf" ;;
  *) echo "usage: package_test.sh BUILD_DIR contents|lintian|rpm|archive"; exit 2 ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
# A cross build's Debian package (TAMSK_DEBIAN_ARCH names its architecture)
# has its dependencies found in that machine's run-time libraries.
if [ -n "${TAMSK_DEBIAN_ARCH:-}" ] && [ "$mode" != archive ] &&
    ! dpkg -s "libstdc++6:$TAMSK_DEBIAN_ARCH" >/dev/null 2>&1; then
  echo "SKIP: libstdc++6:$TAMSK_DEBIAN_ARCH is not installed: dpkg-shlibdeps cannot find the program's libraries"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"

# The packed program in a directory as an emulator shows it: all three tables
# found under upper- and mixed-case names, so the missing one is the last.
check_program() {
  dir="$work/VELMOR"
  rm -rf "$dir"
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
  (cd "$dir" && setsid ${TAMSK_EMULATOR:-} "$1" </dev/null >"$work/run.out" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "$1: exit code $status with group.dbf missing, expected 1"
  grep -q 'cannot find the database group.dbf\.' "$work/run.out" || fail "output: $(cat "$work/run.out")"
  [ "$(${TAMSK_EMULATOR:-} "$1" --version | head -n 1)" = "tamsk $version" ] || fail "$1 --version: $(${TAMSK_EMULATOR:-} "$1" --version)"
}

list="$build/installed_files.txt"
list_before=$(cat "$list" 2>/dev/null || echo "(none)")
generator=DEB
case $mode in
  rpm) generator=RPM ;;
  archive) generator=TGZ ;;
esac
if [ "$mode" = archive ] && ! grep -q 'CPACK_TAMSK_ARCHIVE_FILE_NAME' "$build/CPackConfig.cmake"; then
  echo "SKIP: this build makes no archive"; exit 77
fi
cpack -G $generator --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G $generator failed"; }
[ "$(cat "$list" 2>/dev/null || echo "(none)")" = "$list_before" ] ||
  fail "cpack changed $list"

if [ "$mode" = rpm ]; then
  rpm_file=$(ls "$work"/out/*.rpm 2>/dev/null | head -n 1)
  [ "$(basename "$rpm_file")" = "tamsk-$version-1.$(uname -m).rpm" ] || fail "cpack made $(ls "$work/out")"
  rpm -qip "$rpm_file" >"$work/info" 2>&1 || { cat "$work/info"; fail "rpm -qip failed"; }
  cat "$work/info"
  for field in 'Name *: tamsk$' "Version *: $version\$" 'Release *: 1$' 'License *: MIT$' \
      'Group *: Applications/Databases$' 'Summary *: Repair duplicate numbers in the Velmor address book$' \
      'Tamsk scans the dBASE III tables'; do
    grep -Eq "^$field" "$work/info" || fail "rpm -qip: no '$field'"
  done
  # Its files, directories left out; the licence marked as one.
  rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" | sed -n 's/^-[^ ]* //p' | sort >"$work/files"
  [ "$(cat "$work/files")" = "$(printf '%s\n' /usr/bin/tamsk /usr/share/licenses/tamsk/LICENSE \
      /usr/share/man/man1/tamsk.1.gz)" ] || fail "the RPM holds $(cat "$work/files")"
  [ "$(rpm -qLp "$rpm_file")" = /usr/share/licenses/tamsk/LICENSE ] || fail "licence files: $(rpm -qLp "$rpm_file")"
  rpm -qp --changelog "$rpm_file" | grep -q "^\* .* - $version-1\$" || fail "no changelog entry for $version-1"
  status=0
  rpmlint --rpmlintrc "$here/rpmlintrc" "$rpm_file" >"$work/rpmlint.log" 2>&1 || status=$?
  cat "$work/rpmlint.log"
  ! grep -q ' E: ' "$work/rpmlint.log" || fail "rpmlint found errors in $(basename "$rpm_file")"
  [ "$status" -eq 0 ] || fail "rpmlint ended with status $status"
  echo "PASS: $(basename "$rpm_file") has its header fields and files, and rpmlint finds no error"
  exit 0
fi

if [ "$mode" = archive ]; then
  archive=$(ls "$work"/out/*.tar.gz 2>/dev/null | head -n 1)
  top=$(sed -n 's/^set(CPACK_TAMSK_ARCHIVE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  [ "$(basename "$archive")" = "$top.tar.gz" ] || fail "cpack made $(ls "$work/out")"
  tar -tzf "$archive" | sort >"$work/names"
  [ "$(cat "$work/names")" = "$(printf "$top/%s\n" LICENSE README tamsk tamsk.1)" ] ||
    fail "the archive holds $(cat "$work/names")"
  tar -xzf "$archive" -C "$work"
  program="$work/$top/tamsk"
  # The machine that the archive's name says is the program's.
  case $top in
    *-linux-x86_64) machine='X86-64' ;;
    *-linux-aarch64) machine='AArch64' ;;
    *-linux-armhf) machine='ARM' ;;
    *) fail "the archive's name $top says no machine" ;;
  esac
  readelf -hW "$program" | grep -Eq "^ *Machine: .*$machine\$" ||
    fail "$top holds a program for $(readelf -hW "$program" | sed -n 's/^ *Machine: *//p')"
  if [ "$machine" = ARM ]; then
    readelf -AW "$program" | grep -q 'Tag_ABI_VFP_args: VFP registers' || fail "the armhf program is not hard-float"
  fi
  readelf -lW "$program" >"$work/segments"
  ! grep -q 'INTERP' "$work/segments" || fail "the archive's program asks for a dynamic loader"
  ! readelf -dW "$program" | grep -q 'NEEDED' || fail "the archive's program needs shared libraries"
  cmp -s "$work/$top/tamsk.1" "$here/../../man/tamsk.1" || fail "tamsk.1 is not the manual page"
  grep -q 'man ./tamsk.1' "$work/$top/README" || fail "README: $(cat "$work/$top/README")"
  check_program "$program"
  echo "PASS: $(basename "$archive") holds the static program, its manual page, licence and read-me, and runs"
  exit 0
fi

deb=$(ls "$work"/out/tamsk_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"

if [ "$mode" = lintian ]; then
  status=0
  lintian -EvIL +pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
  cat "$work/lintian.log"
  ! grep -Eq '^[EWIPX]: ' "$work/lintian.log" || fail "lintian found tags in $(basename "$deb")"
  [ "$status" -eq 0 ] || fail "lintian ended with status $status"
  echo "PASS: lintian -EvIL +pedantic finds nothing in $(basename "$deb")"
  exit 0
fi

dpkg-deb -c "$deb" >"$work/contents"
for file in usr/bin/tamsk usr/share/man/man1/tamsk.1.gz usr/share/doc/tamsk/copyright \
    usr/share/doc/tamsk/changelog.Debian.gz usr/share/lintian/overrides/tamsk; do
  grep -q " \./$file\$" "$work/contents" || fail "no $file in $(cat "$work/contents")"
done
for field in 'Package: tamsk' 'Version: [0-9.]+-[0-9]+$' 'Section: utils' 'Maintainer: ' 'Depends: .*libc6'; do
  dpkg-deb -f "$deb" | grep -Eq "^$field" || fail "control field '$field' missing: $(dpkg-deb -f "$deb")"
done

dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/tamsk"
grep -q '^Copyright (c) [0-9]* The Tamsk developers$' "$doc/copyright" || fail "copyright file: $(cat "$doc/copyright")"
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$deb_version" = "$version-1" ] || fail "the package's version is $deb_version"
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^tamsk ($deb_version) " ||
  fail "the changelog's first entry is not $version: $(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)"
if command -v groff >/dev/null 2>&1; then
  gzip -dc "$work/root/usr/share/man/man1/tamsk.1.gz" >"$work/tamsk.1"
  # Every device renders every glyph, the ASCII one of man under LANG=C too.
  # (A device that this groff lacks, as groff-base lacks pdf, is passed over.)
  for device in utf8 ascii latin1 pdf; do
    groff -T$device -z </dev/null >/dev/null 2>&1 || continue
    groff -man -T$device -ww -z "$work/tamsk.1" 2>"$work/groff.log" || fail "groff -T$device failed"
    [ ! -s "$work/groff.log" ] || fail "groff -T$device warnings: $(cat "$work/groff.log")"
  done
  # The sections in the order of man-pages(7).
  previous=0
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES NOTES EXAMPLES 'SEE ALSO'; do
    at=$(grep -n -x -e "\.SH $section" -e "\.SH \"$section\"" "$work/tamsk.1" | head -n 1 | cut -d: -f1)
    [ -n "$at" ] || fail "manual page has no $section section"
    [ "${at:-0}" -gt "$previous" ] || fail "manual page: $section is out of the order of man-pages(7)"
    previous=${at:-0}
  done
fi
if command -v mandb >/dev/null 2>&1 && command -v apropos >/dev/null 2>&1; then
  cp -r "$work/root/usr/share/man" "$work/manpath"
  mandb -q "$work/manpath" >/dev/null 2>&1 || fail "mandb cannot index the packed manual page"
  apropos -M "$work/manpath" dbase | grep -q '^tamsk (1) ' || fail "apropos dbase does not find tamsk"
fi

check_program "$work/root/usr/bin/tamsk"
echo "PASS: $(basename "$deb") holds the program, its manual page, copyright and changelog, and runs"
