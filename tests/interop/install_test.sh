#!/bin/sh
# Installing and uninstalling with the project's own install rules
# (cmake/packaging.cmake), on a stand-in project that installs a script as
# bin/tamsk, so nothing is compiled and nothing outside a scratch directory is
# touched: installs under DESTDIR and under --prefix are both listed; a cpack
# run in the same build directory leaves that list alone and alone gets the
# Debian changelog; the uninstall script removes exactly the listed files,
# keeps one that a package owns (dpkg-query stands in), and can run again.
# Usage: install_test.sh SOURCE_DIR   (exit 77 when cpack is missing)
set -eu
source_dir=$(cd "$1" && pwd)
command -v cpack >/dev/null 2>&1 || { echo "SKIP: cpack is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

src="$work/src"
mkdir -p "$src"
ln -s "$source_dir/LICENSE" "$src/LICENSE"
ln -s "$source_dir/man" "$src/man"
ln -s "$source_dir/cmake" "$src/cmake"
printf '#!/bin/sh\necho stand-in\n' >"$src/tamsk"
cat >"$src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(tamsk VERSION 1.0 LANGUAGES NONE)
install(PROGRAMS tamsk DESTINATION bin)
include(cmake/packaging.cmake)
EOF
build="$work/build"
cmake -S "$src" -B "$build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$build" >/dev/null || fail "build failed"

stage="$work/stage"
prefix="$work/prefix"
DESTDIR=$stage cmake --install "$build" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(printf '%s\n' \
  "$stage/usr/local/bin/tamsk" "$stage/usr/local/share/man/man1/tamsk.1.gz" "$stage/usr/local/share/doc/tamsk/copyright" \
  "$prefix/bin/tamsk" "$prefix/share/man/man1/tamsk.1.gz" "$prefix/share/doc/tamsk/copyright")
for file in $installed; do [ -f "$file" ] || fail "not installed: $file"; done
[ "$(cat "$build/installed_files.txt")" = "$installed" ] ||
  fail "installed_files.txt: $(cat "$build/installed_files.txt")"
[ ! -e "$stage/usr/local/share/doc/tamsk/changelog.Debian.gz" ] || fail "a plain install got the Debian changelog"

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
[ "$(cat "$build/installed_files.txt")" = "$installed" ] || fail "cpack changed installed_files.txt"
grep -qx '/usr/bin/tamsk' "$build/install_manifest.txt" || fail "cpack did not install to /usr as expected"
if command -v dpkg-deb >/dev/null 2>&1; then
  dpkg-deb -c "$work"/out/tamsk_*.deb | grep -q ' \./usr/share/doc/tamsk/changelog\.Debian\.gz$' ||
    fail "the package has no Debian changelog"
fi

# A file nobody listed stays; a listed file that a package owns stays too.
printf 'not ours\n' >"$stage/usr/local/bin/other"
mkdir -p "$work/stub"
cat >"$work/stub/dpkg-query" <<EOF
#!/bin/sh
[ "\$1" = -S ] && [ "\$2" = "$prefix/bin/tamsk" ] && { echo "other: \$2"; exit 0; }
exit 1
EOF
chmod +x "$work/stub/dpkg-query"
status=0
PATH="$work/stub:$PATH" cmake -P "$build/uninstall.cmake" >"$work/uninstall.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || { cat "$work/uninstall.log"; fail "uninstall kept a file and still succeeded"; }
for file in $installed; do
  if [ "$file" = "$prefix/bin/tamsk" ]; then
    [ -f "$file" ] || fail "the package-owned $file was removed"
  else
    [ ! -e "$file" ] || fail "not removed: $file"
  fi
done
[ -f "$stage/usr/local/bin/other" ] || fail "an unlisted file was removed"
[ "$(cat "$build/installed_files.txt")" = "$prefix/bin/tamsk" ] ||
  fail "the list after a kept file: $(cat "$build/installed_files.txt")"

# Without the owner the kept file goes; a third run finds nothing to do.
cmake -P "$build/uninstall.cmake" >"$work/uninstall2.log" 2>&1 ||
  { cat "$work/uninstall2.log"; fail "second uninstall failed"; }
[ ! -e "$prefix/bin/tamsk" ] && [ ! -e "$build/installed_files.txt" ] || fail "second uninstall left files"
cmake -P "$build/uninstall.cmake" | grep -q 'Nothing to remove' || fail "a third uninstall did not find the list gone"
echo "PASS: installs listed with DESTDIR and prefix, cpack leaves the list, uninstall removes exactly them"
