#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for N
# seconds (default 60): fuzz/run_fuzz.sh [seconds] [target...]
# The corpus grows in build-fuzz/corpus/<name>, seeded from the generated
# seeds; a crash is kept in build-fuzz/artifacts/ and makes the script fail.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
build="$here/build-fuzz"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DTAMSK_FUZZ=ON -DTAMSK_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
rm -rf "$build/seeds"
"$build/fuzz/make_fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"

targets=${*:-"table_fuzz index_fuzz key_decoder_fuzz"}
status=0
for target in $targets; do
  binary="$build/fuzz/$target"
  [ -x "$binary" ] || { echo "$target: not built"; status=1; continue; }
  name=${target%_fuzz}
  mkdir -p "$build/corpus/$name"
  echo "== $target for ${seconds}s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/" "$build/corpus/$name" "$build/seeds/$name" \
      >"$build/$target.log" 2>&1; then
    tail -n 1 "$build/$target.log"
  else
    echo "$target FAILED: see $build/$target.log and $build/artifacts/"
    status=1
  fi
done
exit $status
