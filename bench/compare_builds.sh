#!/usr/bin/env bash
# Runs two builds of tamsk on copies of one Velmor directory and compares
# what they wrote: every positioned write in order (file, offset, length and
# a digest of the bytes), the files created and erased, the output, the
# tables and the temporary index files (kept instead of erased).
#
#   bench/compare_builds.sh OLD_TAMSK NEW_TAMSK DIR [--answer y] [--scratch S]
#
# Without --answer both run without a terminal (every question answered no);
# with it, on a pseudo-terminal typing the answer (bench/measure). Needs the
# bench build (build-bench) for measure and the preloaded write log. Prints
# "same" or the first differences; the exit code is 0 only when all is same.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
old=$(realpath "$1"); new=$(realpath "$2"); dir=$(realpath "$3"); shift 3
answer=""
scratch="${TMPDIR:-/tmp}/tamsk-compare"
while [ $# -gt 0 ]; do
  case "$1" in
    --answer) answer="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    *) echo "compare_builds.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
build="$repo/build-bench"
cmake --build "$build" --target measure write_log_preload >/dev/null
preload="$build/bench/libwrite_log_preload.so"
measure="$build/bench/measure"

run() {
  local side="$1" program="$2" work="$scratch/$1"
  rm -rf "$work"; mkdir -p "$work/kept"; cp -r "$dir" "$work/dir"
  local args=(--output "$work/output" --cwd "$work/dir")
  [ -n "$answer" ] && args+=(--answer "$answer")
  TAMSK_WRITE_LOG="$work/writes" TAMSK_KEEP_INDEX="$work/kept" \
    "$measure" "${args[@]}" -- env LD_PRELOAD="$preload" "$program" >"$work/measure"
  # Run files have unique names, or none (the number of the file, deleted):
  # one name for all of them.
  sed -i -e 's/tamsk_[A-Za-z0-9]\{6\}/RUNS/g' -e 's/#[0-9]* (deleted)/RUNS/g' "$work/writes"
  echo "$side: $(grep -c '^write' "$work/writes") writes, $(cat "$work/measure")"
}
run old "$old"
run new "$new"

status=0
same() { if cmp -s "$1" "$2"; then echo "same: $3"; else echo "DIFFER: $3"; status=1; fi; }
same "$scratch/old/writes" "$scratch/new/writes" "write calls (file, offset, length, digest), creates, erases"
same "$scratch/old/output" "$scratch/new/output" "output"
# Every file of the directory, those in DATA/ too, and every kept index.
while IFS= read -r -d '' file; do
  same "$file" "${file/\/old\//\/new\/}" "${file#"$scratch/old/"}"
done < <(find "$scratch/old/dir" "$scratch/old/kept" -type f -print0 | sort -z)
for dir in dir kept; do
  if ! diff -rq "$scratch/old/$dir" "$scratch/new/$dir" >/dev/null; then
    echo "DIFFER: the files in $dir"
    status=1
  fi
done
[ "$status" = 0 ] || diff "$scratch/old/writes" "$scratch/new/writes" | head -5
exit "$status"
