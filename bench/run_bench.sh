#!/usr/bin/env bash
# The benchmark command: builds Release, generates Velmor directories in a
# scratch directory (reused when their shape is unchanged), then runs tamsk
# and the reference scan side by side, alternating A B A B, and prints for each
# case the median wall time and peak resident memory of both and the ratio of
# the medians. The small check runs (1,000 and 10,000 rows) of the release
# archive's static program are set, in one alternation, against a static
# empty program and against the floor program (bench/floor_run.c: the same
# run with only the calls its guarantees need); the dynamic program's
# against the empty one. The repair cases compare tamsk answering "y" on a
# pseudo-terminal (fresh copy of the directory for every run) with its check
# run on the same table, answering "n" on a pseudo-terminal, and with a
# replay of its own write calls by a minimal program. Then the in-process
# phase figures (bench/phase_bench) of the largest tables, and last the
# goals' ratios as this run measured them.
#
#   bench/run_bench.sh [--large] [--runs N] [--scratch DIR] [--build DIR] [--timeout S]
#
# --large adds the 10,000,000-row cases (about 4 GB of scratch space).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
scratch="${TMPDIR:-/tmp}/tamsk-bench"
runs=5
large=0
timeout=1800

while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --runs) runs="$2"; shift ;;
    --scratch) scratch="$2"; shift ;;
    --build) build="$2"; shift ;;
    --timeout) timeout="$2"; shift ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSK_BENCH=ON -DTAMSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tamsk tamsk_static generate_velmor reference_scan measure phase_bench no_sync_preload \
  write_log_preload replay_calls empty_program floor_run >/dev/null

tamsk="$build/tamsk"
generate="$build/bench/generate_velmor"
reference="$build/bench/reference_scan"
measure="$build/bench/measure"
phase_bench="$build/bench/phase_bench"
no_sync="$build/bench/libno_sync_preload.so"
write_log="$build/bench/libwrite_log_preload.so"
replay="$build/bench/replay_calls"
empty="$build/bench/empty_program"
floor="$build/bench/floor_run"
mkdir -p "$scratch"
work="$scratch/work"
mkdir -p "$work"

# The release archive's program, as users get it: the archive made and
# unpacked.
(cd "$build" && cpack -G TGZ >/dev/null)
rm -rf "$work/release"
mkdir -p "$work/release"
tar -xzf "$build"/tamsk-*-linux-*.tar.gz -C "$work/release" --strip-components=1
release="$work/release/tamsk"

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
  "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)"
echo "compiler: $(c++ --version | head -1); $runs runs per side, alternated, after one warm-up run each"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# generate NAME ARGS...: a Velmor directory of that shape in $scratch/NAME.
generate() {
  local name="$1"; shift
  local dir="$scratch/$name" shape="$*"
  if [ -f "$scratch/$name.shape" ] && [ "$(cat "$scratch/$name.shape")" = "$shape" ] && [ -d "$dir" ]; then
    return
  fi
  rm -rf "$dir" "$scratch/$name.shape"
  "$generate" "$dir" "$@" >/dev/null
  echo "$shape" >"$scratch/$name.shape"
}

# One measured run; sets wall, rss_kib and code.
measure_run() {
  local line
  line=$("$measure" --timeout "$timeout" "$@")
  wall=$(sed -n 's/.*wall_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  rss_kib=$(sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
  code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$line")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The duplicate lines of a run's output, line breaks made plain.
duplicate_lines() { tr -d '\r' <"$1" | grep -a 'Duplicate: ' || true; }

# side KIND DIR OUTPUT: one run of one side.
#   tamsk-check      tamsk in DIR with no terminal (every question answered Esc)
#   release-check    the same with the release archive's static program
#   empty-static     the static empty program in DIR, with no terminal
#   floor            the floor program in DIR, with no terminal
#   tamsk-check-pty  tamsk in DIR, answering n on a pseudo-terminal
#   tamsk-repair     tamsk in a fresh copy of DIR, answering y on a pseudo-terminal
#   tamsk-repair-sync    the same, started through env(1)
#   tamsk-repair-nosync  the same with fdatasync and fsync preloaded away
#   replay           the write calls of a recorded repair of DIR ($work/calls.record)
#                    replayed in a fresh copy of DIR on a pseudo-terminal
#   reference        the reference scan of DIR
side() {
  local kind="$1" dir="$2" output="$3"
  case "$kind" in
    tamsk-check) measure_run --output "$output" --cwd "$dir" -- "$tamsk" ;;
    release-check) measure_run --output "$output" --cwd "$dir" -- "$release" ;;
    empty-static) measure_run --output "$output" --cwd "$dir" -- "$empty" ;;
    floor) measure_run --output "$output" --cwd "$dir" -- "$floor" ;;
    tamsk-check-pty) measure_run --output "$output" --cwd "$dir" --answer n -- "$tamsk" ;;
    tamsk-repair)
      rm -rf "$work/repair"
      cp -r "$dir" "$work/repair"
      measure_run --output "$output" --cwd "$work/repair" --answer y -- "$tamsk" ;;
    tamsk-repair-sync|tamsk-repair-nosync)
      local preload=""
      [ "$kind" = tamsk-repair-nosync ] && preload="$no_sync"
      rm -rf "$work/repair"
      cp -r "$dir" "$work/repair"
      measure_run --output "$output" --cwd "$work/repair" --answer y -- /usr/bin/env LD_PRELOAD="$preload" "$tamsk" ;;
    replay)
      rm -rf "$work/replay"
      cp -r "$dir" "$work/replay"
      measure_run --output "$output" --cwd "$work/replay" --answer y -- "$replay" "$work/calls.record" ;;
    reference) measure_run --output "$output" -- "$reference" "$dir" 2>"$output.err" ;;
  esac
}

# The ratio of each case's medians, by case name, for the goals at the end.
declare -A ratios

# compare CASE DIR KIND_A KIND_B [RUNS]: alternated runs, then one line of
# figures.
compare() {
  local name="$1" dir="$2" kind_a="$3" kind_b="$4" case_runs="${5:-$runs}"
  local walls_a=() walls_b=() rss_a=() rss_b=() codes_a="" codes_b=""
  local out_a="$work/$name.a.out" out_b="$work/$name.b.out"
  side "$kind_a" "$dir" "$out_a"
  side "$kind_b" "$dir" "$out_b"
  for ((i = 0; i < case_runs; i++)); do
    side "$kind_a" "$dir" "$out_a"; walls_a+=("$wall"); rss_a+=("$rss_kib"); codes_a+=" $code"
    side "$kind_b" "$dir" "$out_b"; walls_b+=("$wall"); rss_b+=("$rss_kib"); codes_b+=" $code"
  done
  local median_a median_b rss_median_a rss_median_b
  median_a=$(median "${walls_a[@]}"); median_b=$(median "${walls_b[@]}")
  rss_median_a=$(median "${rss_a[@]}"); rss_median_b=$(median "${rss_b[@]}")
  local lines
  if [ "$kind_b" = reference ] && [ "$kind_a" = tamsk-check ]; then
    if cmp -s <(duplicate_lines "$out_a") <(duplicate_lines "$out_b"); then
      lines="same $(duplicate_lines "$out_b" | wc -l)"
    else
      lines="DIFFER ($(duplicate_lines "$out_a" | wc -l) vs $(duplicate_lines "$out_b" | wc -l))"
    fi
  else
    lines="$(duplicate_lines "$out_a" | wc -l) vs $(duplicate_lines "$out_b" | wc -l)"
  fi
  ratios[$name]=$(awk -v a="$median_a" -v b="$median_b" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  printf '%-24s %-15s %9.4f s %8.1f MiB exit%-6s | %-15s %9.4f s %8.1f MiB exit%-6s | ratio %6.2f | duplicate lines: %s\n' \
    "$name" "$kind_a" "$median_a" "$(awk -v k="$rss_median_a" 'BEGIN { print k / 1024 }')" "$(tr ' ' '\n' <<<"$codes_a" | sort -u | tr '\n' ' ' | sed 's/ *$//')" \
    "$kind_b" "$median_b" "$(awk -v k="$rss_median_b" 'BEGIN { print k / 1024 }')" "$(tr ' ' '\n' <<<"$codes_b" | sort -u | tr '\n' ' ' | sed 's/ *$//')" \
    "${ratios[$name]}" "$lines"
}

# compare_small CASE DIR RUNS: the release program's check run, the static
# empty program and the floor program, in turn (A B C A B C ...) after one
# warm-up run each; one line with the three medians and the release
# program's ratio to each, and whether the floor wrote the release
# program's output.
compare_small() {
  local name="$1" dir="$2" case_runs="$3"
  local walls_a=() walls_b=() walls_c=() rss_a=() rss_c=() codes=""
  local out_a="$work/$name.a.out" out_b="$work/$name.b.out" out_c="$work/$name.c.out"
  side release-check "$dir" "$out_a"; side empty-static "$dir" "$out_b"; side floor "$dir" "$out_c"
  for ((i = 0; i < case_runs; i++)); do
    side release-check "$dir" "$out_a"; walls_a+=("$wall"); rss_a+=("$rss_kib"); codes+=" $code"
    side empty-static "$dir" "$out_b"; walls_b+=("$wall"); codes+=" $code"
    side floor "$dir" "$out_c"; walls_c+=("$wall"); rss_c+=("$rss_kib"); codes+=" $code"
  done
  local median_a median_b median_c output
  median_a=$(median "${walls_a[@]}"); median_b=$(median "${walls_b[@]}"); median_c=$(median "${walls_c[@]}")
  ratios[$name-empty]=$(awk -v a="$median_a" -v b="$median_b" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  ratios[$name-floor]=$(awk -v a="$median_a" -v b="$median_c" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  if cmp -s "$out_a" "$out_c"; then output=same; else output=DIFFER; fi
  printf '%-24s release-check %9.4f s %6.1f MiB | empty-static %9.4f s | floor %9.4f s %6.1f MiB | exit%s | ratio to empty %5.2f, to floor %5.2f | floor output: %s\n' \
    "$name" "$median_a" "$(awk -v k="$(median "${rss_a[@]}")" 'BEGIN { print k / 1024 }')" "$median_b" "$median_c" \
    "$(awk -v k="$(median "${rss_c[@]}")" 'BEGIN { print k / 1024 }')" \
    "$(tr ' ' '\n' <<<"$codes" | sort -u | tr '\n' ' ' | sed 's/ *$//')" \
    "${ratios[$name-empty]}" "${ratios[$name-floor]}" "$output"
}

sizes=(100000 1000000)
[ "$large" = 1 ] && sizes+=(10000000)

echo "medians of $runs runs ($((runs * 5)) for the small check runs); exit lists the exit codes seen; ratio = first / second"
# Small tables, the sizes users have: mostly the process's start and end.
for rows in 1000 10000; do
  generate "unique-$rows" --address-rows "$rows" --group-rows 100 --duplicate-rate 0 --deleted-rate 0.01 --seed 1
  compare_small "unique-$rows-release" "$scratch/unique-$rows" $((runs * 5))
  compare "unique-$rows-dynamic" "$scratch/unique-$rows" tamsk-check empty-static $((runs * 5))
done
for rows in "${sizes[@]}"; do
  generate "unique-$rows" --address-rows "$rows" --group-rows 1000 --duplicate-rate 0 --deleted-rate 0.01 --seed 1
  compare "unique-$rows" "$scratch/unique-$rows" tamsk-check reference
  generate "dup0.1-$rows" --address-rows "$rows" --group-rows 1000 --duplicate-rate 0.001 --deleted-rate 0.01 --seed 2
  compare "dup0.1%-$rows-no" "$scratch/dup0.1-$rows" tamsk-check reference
done
generate group-1000000 --address-rows 1000 --group-rows 1000000 --duplicate-rate 0 --deleted-rate 0.01 --seed 3
compare "group-1000000" "$scratch/group-1000000" tamsk-check reference
generate dup1-1000000 --address-rows 1000000 --group-rows 1000 --duplicate-rate 0.01 --deleted-rate 0.01 --seed 4
compare "repair1%-1000000" "$scratch/dup1-1000000" tamsk-repair tamsk-check-pty
# The floor of the repair's own writes: its write calls (terminal, table,
# index, syncs, erasures) recorded in one run and replayed by a minimal
# program; the replay must leave the tables as the repair did.
rm -rf "$work/recorded"
cp -r "$scratch/dup1-1000000" "$work/recorded"
TAMSK_CALL_RECORD="$work/calls.record" "$measure" --cwd "$work/recorded" --answer y -- \
  /usr/bin/env LD_PRELOAD="$write_log" "$tamsk" >/dev/null
compare "repair1%-1000000-replay" "$scratch/dup1-1000000" tamsk-repair replay
replayed=same
for table in address.dbf config.dbf group.dbf; do
  cmp -s "$work/recorded/$table" "$work/replay/$table" || replayed=DIFFER
done
[ "$(ls "$work/recorded")" = "$(ls "$work/replay")" ] || replayed=DIFFER
echo "the replay of the repair's calls ($("$replay" --summary "$work/calls.record")) leaves the files as the repair left them: $replayed"
# What the syncs cost: 1,000 and 10,000 renumbered rows of 1,000,000.
compare "repair0.1%-1000000-sync" "$scratch/dup0.1-1000000" tamsk-repair-sync tamsk-repair-nosync
compare "repair1%-1000000-sync" "$scratch/dup1-1000000" tamsk-repair-sync tamsk-repair-nosync

# After the last repair: what the reference finds left in the repaired copy.
"$reference" "$work/repair" >/dev/null 2>"$work/after-repair.txt" || true
echo "after the repair, the reference finds: $(sed 's/^reference_scan: //' "$work/after-repair.txt")"

# Where the time goes, in-process: the medians of each part of a table's run.
echo
echo "phases (bench/phase_bench, medians of $runs in-process runs, ms):"
phase_cases=("unique-1000000 address" "group-1000000 group")
[ "$large" = 1 ] && phase_cases+=("unique-10000000 address")
for phase_case in "${phase_cases[@]}"; do
  read -r name table <<<"$phase_case"
  "$phase_bench" "$scratch/$name" --table "$table" --runs "$runs" | tee "$work/$name.phases"
done
"$phase_bench" "$scratch/dup1-1000000" --runs "$runs" --repair yes
rm -rf "$scratch/dup1-1000000.phase-work"

# The goals, each as a ratio of this run's medians.
scan_ratio() { sed -n 's/.*the lean walk before it: median \([0-9.]*\),.*/\1/p' "$work/$1.phases"; }
goal() { printf '  %-74s %6s  (goal <= %s)\n' "$1" "$2" "$3"; }
echo
echo "goals, as measured in this run:"
goal "check run of 1,000 rows, the release program / a static empty program" "${ratios[unique-1000-release-empty]}" 1.6
goal "check run of 1,000 rows, the release program / the floor program" "${ratios[unique-1000-release-floor]}" 1.15
goal "repair of 1,000,000 rows, 1 % duplicates, syncs in / the replay of its calls" "${ratios[repair1%-1000000-replay]}" 1.5
goal "check run of 1,000,000 address rows / the reference" "${ratios[unique-1000000]}" 0.5
goal "check run of 1,000,000 group rows / the reference" "${ratios[group-1000000]}" 0.5
if [ "$large" = 1 ]; then
  goal "check run of 10,000,000 address rows / the reference" "${ratios[unique-10000000]}" 0.6
  goal "the same with 0.1 % duplicates / the reference" "${ratios[dup0.1%-10000000-no]}" 0.6
fi
for phase_case in "${phase_cases[@]}"; do
  read -r name table <<<"$phase_case"
  goal "scan of $name ($table) / its lean walk, in-process" "$(scan_ratio "$name")" 1.3
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
