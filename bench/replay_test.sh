#!/usr/bin/env bash
# The replay of a run's write calls, checked: a repair of a small generated
# directory (duplicates in both tables, answered y on a pseudo-terminal) is
# recorded, its calls are replayed on a fresh copy, and the copy must hold
# the files the repair left, byte for byte; a record cut short is refused.
#   bench/replay_test.sh TAMSK GENERATE MEASURE PRELOAD REPLAY SCRATCH
set -euo pipefail
tamsk=$(realpath "$1") generate=$(realpath "$2") measure=$(realpath "$3") preload=$(realpath "$4")
replay=$(realpath "$5") scratch="$6"
rm -rf "$scratch"
mkdir -p "$scratch"
"$generate" "$scratch/source" --address-rows 3000 --group-rows 500 --duplicate-rate 0.02 \
  --group-duplicate-rate 0.02 --deleted-rate 0.01 --seed 7 >/dev/null
cp -r "$scratch/source" "$scratch/recorded"
TAMSK_CALL_RECORD="$scratch/calls.record" "$measure" --cwd "$scratch/recorded" --answer y -- \
  /usr/bin/env LD_PRELOAD="$preload" "$tamsk" >/dev/null
cp -r "$scratch/source" "$scratch/replayed"
"$measure" --cwd "$scratch/replayed" --answer y -- "$replay" "$scratch/calls.record" | grep -q 'exit=0'

status=0
summary=$("$replay" --summary "$scratch/calls.record")
echo "record: $summary"
# Both tables renumbered, the counter stored, the indexes built and erased.
grep -Eq '^[0-9]{3,} writes, [0-9]{2,} positioned writes, ([4-9]|[1-9][0-9]+) syncs, 2 unlinks$' <<<"$summary" ||
  { echo "FAIL: the record does not hold a whole repair"; status=1; }
cmp -s "$scratch/source/address.dbf" "$scratch/recorded/address.dbf" &&
  { echo "FAIL: the recorded run repaired nothing"; status=1; }
for file in address.dbf config.dbf group.dbf; do
  cmp "$scratch/recorded/$file" "$scratch/replayed/$file" || status=1
done
[ "$(ls "$scratch/recorded")" = "$(ls "$scratch/replayed")" ] || { echo "FAIL: other files left"; status=1; }
head -c 100 "$scratch/calls.record" >"$scratch/cut.record"
if "$replay" "$scratch/cut.record" >/dev/null 2>&1; then echo "FAIL: a cut record was replayed"; status=1; fi
exit "$status"
