#!/usr/bin/env bash
# Folder copies from PC A to PC B, one after another, with both programs on the same few cores so
# that their pool jobs start late as on a busy PC; every byte of every copy is read back on B
# through the pasting program's provider. A stream that reuses a buffer before a late job is done
# with it stages wrong bytes yet reports the file complete, and only now and then: one wrong copy
# of them all fails the test.
set -uo pipefail
program="$1" tool="$2"
source "$(dirname "$0")/clipboard_pcs_support.sh"
netns_prefix="copies$$"
netns_subnet="10.209.0"
copies=50
# Around the stream's piece of 61,440 bytes and its batch of 16 pieces; the largest spans three
# batches, the fewest that bring all three buffers of each end into play.
sizes=(0 1 61440 61441 300000 2000000)

allowed_cores() {  # one a line, as this test may use them
  local part
  for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr , ' '); do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
copy_cores="$(allowed_cores | tail -n 2 | paste -sd ,)"
echo "  both programs run on core(s) $copy_cores"
sharing_pcs "$program"

right=0 wrong=0 failed=0 started=$(date +%s.%N)
for n in $(seq "$copies"); do
  # Fresh bytes for every copy, so that what an earlier copy left behind cannot pass.
  folder="$scratch/copies/copy-$n"
  mkdir -p "$folder"
  for size in "${sizes[@]}"; do head -c "$size" /dev/urandom >"$folder/$size.bin"; done
  if files_cross "$folder"; then
    right=$((right + 1))
  elif grep -q 'the bytes differ\|ended early' "$files_out.err"; then
    wrong=$((wrong + 1))
    echo "  copy $n read wrong"
  else
    # What a failed copy leaves running is unknown; the copies after it would not say more.
    failed=$((failed + 1))
    echo "  copy $n failed; no further copies are made"
    break
  fi
  rm -rf "$folder"
done
echo "repeated copies: $right of $copies read right (wrong: $wrong, failed: $failed) in $(seconds_since "$started") s"
check "every copy reads right on B" test "$right" = "$copies"
check "A's page shows no warning after the copies" no_warning a
check "B's page shows no warning after the copies" no_warning b
finish
