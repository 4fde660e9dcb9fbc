#!/bin/sh
# The long runs: configures build-long/ with TAMSK_LONG_TESTS=ON, runs
# `ctest -L long` (kill and rerun, the wide crash-state sweep), then a short run of
# each fuzz target.
#   tests/long/run_long.sh [kills] [rows] [seed] [fuzz seconds]
# Defaults: 300 kills of a 30000-row table, seed 20240309, 30 s per target.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
export TAMSK_KILLS=${1:-300}
export TAMSK_ROWS=${2:-30000}
export TAMSK_SEED=${3:-20240309}
fuzz_seconds=${4:-30}

cmake -S "$here" -B "$here/build-long" -G Ninja -DTAMSK_LONG_TESTS=ON >/dev/null
cmake --build "$here/build-long"
ctest --test-dir "$here/build-long" -L long --output-on-failure -V | grep -E "^[0-9]+: (kill|kills|address repair|crash states)|tests passed|Failed|Passed|\*\*\*"
if command -v clang++ >/dev/null 2>&1; then
  "$here/fuzz/run_fuzz.sh" "$fuzz_seconds"
else
  echo "clang++ not found: fuzz targets skipped"
fi
