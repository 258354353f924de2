#!/usr/bin/env bash
# A folder copied on PC A a few tens of milliseconds after a text from PC B arrived there, while A
# still handles the clipboard change that its own write of the text made. That handling's file-list
# reads find the folder, and must then be the folder's only handling: acted on twice, the folder
# gets a second server that withdraws the first one while B fetches from it, so B's page says the
# transfer failed, if only until the second fetch is done, and a program on B that already reads the
# first placement fails. So B's page is watched through all rounds, and a program on B reads every
# byte of each copy (a folder that never goes out fails that too). Here the written text is found by
# the first text read, so hardly a round lands a folder during the text reads: the clipboard
# service's own tests hold that moment. The folder goes on A's clipboard from a tool that waits
# there for the text: one started only once the text came would start far too late.
set -uo pipefail
program="$1" tool="$2"
source "$(dirname "$0")/clipboard_pcs_support.sh"
netns_prefix="overlap$$"
netns_subnet="10.211.0"
# A second handling shows on B only when the first one's offer went out before it started: in 3
# to 15 rounds of these 24 on the code that acted twice. Enough rounds that one of them shows it.
rounds=24
# A sees the text within 20 ms, and that handling reads the clipboard for 50 ms more.
delays=(20 25 30 35 40 45 50)

sharing_pcs "$program"

copied="$scratch/copied" warnings="$scratch/b-warnings" watcher=""
make_tree "$copied/tree" 1

# Until $warnings.stop appears, keeps each status of B that shows a warning in $warnings, after
# the number of the round that runs. A failed fetch's warning lasts until the next fetch is done,
# a tenth of a second at least.
watch_b_page() {
  local status
  while [[ ! -e "$warnings.stop" ]]; do
    status="$(copy_status b)" && [[ "$status" != *'"warning":null'* ]] &&
      printf '%s %s\n' "$(<"$scratch/round")" "$status" >>"$warnings"
    sleep 0.02
  done
}
stop_watching() { [[ -n "$watcher" ]] && { touch "$warnings.stop"; stop_pid "$watcher"; watcher=""; }; }
on_cleanup stop_watching

# Round N's tools, started while the round before still ends: the program on B that waits for
# the folder and reads it, and the tool on A that copies the folder DELAY-MS after the text.
declare -A reader copier
start_round() {  # N
  printf 'text %s, copied on B\n' "$1" >"$scratch/text-$1"
  in_background b "$scratch/reader-$1" read-files "$copied" 10000; reader[$1]=$tool_pid
  in_background a "$scratch/copier-$1" \
    put-files-after-text "$scratch/text-$1" "$(delay_of "$1")" "$copied/tree"; copier[$1]=$tool_pid
}
delay_of() { echo "${delays[($1 - 1) % ${#delays[@]}]}"; }
stop_round() { stop_pid "${reader[$1]:-}"; stop_pid "${copier[$1]:-}"; }

# Round N: the text copied on B; true when the folder then read right on B. Says what went wrong
# otherwise, and returns 2 when the round could not be played.
play_round() {  # N
  local putter
  if ! says "$scratch/reader-$1" waiting "${reader[$1]}" ||
     ! says "$scratch/copier-$1" waiting "${copier[$1]}"; then
    echo "  round $1: a tool did not start"; stop_round "$1"
    return 2
  fi
  echo "$1" >"$scratch/round"
  in_background b "$scratch/putter-$1" put-text "$scratch/text-$1"; putter=$tool_pid
  if ! says "$scratch/copier-$1" put "${copier[$1]}"; then
    echo "  round $1: the text never came to A"
    tool_done "${copier[$1]}" "$scratch/copier-$1"; stop_round "$1"
    return 2
  fi
  # Once B has placed the folder, the round's race is over and the next round's tools may start.
  says "$scratch/reader-$1" reading "${reader[$1]}" && (($1 < rounds)) && start_round $(($1 + 1))
  wait "$putter"; wait "${copier[$1]}"
  tool_done "${reader[$1]}" "$scratch/reader-$1" && return 0
  echo "  round $1, folder $(delay_of "$1") ms after the text: the folder did not read right on B"
  echo "    A: $(copy_status a)"; echo "    B: $(copy_status b)"
  return 1
}

echo 0 >"$scratch/round"
watch_b_page & watcher=$!
played=0 read_wrong=0 started=$(date +%s.%N)
start_round 1
for n in $(seq "$rounds"); do
  play_round "$n"; outcome=$?
  ((outcome == 2)) && break
  played=$n
  # Whatever a lost or broken copy leaves behind, the rounds after it would not say more.
  ((outcome == 1)) && { read_wrong=1; stop_round $((n + 1)); break; }
done
# The second fetch's end takes a warning of the first one away again: B is watched a while longer.
sleep 0.2
stop_watching
warned=($(awk '{ print $1 }' "$warnings" 2>/dev/null | sort -nu))
for n in "${warned[@]}"; do
  echo "  round $n, folder $(delay_of "$n") ms after the text: B's page warned:" \
       "$(awk -v n="$n" '$1 == n { sub(/^[0-9]+ /, ""); print }' "$warnings" | jq -r .warning | sort -u)"
done
echo "overlapping copies: $played of $rounds rounds played in $(seconds_since "$started") s;" \
     "B's page warned in ${#warned[@]} of them; folders that read wrong: $read_wrong"
check "every folder copied during the text's handling reads right on B, without a warning" \
  test "$played/${#warned[@]}/$read_wrong" = "$rounds/0/0"
check "A's page shows no warning after the copies" no_warning a
check "B's page shows no warning after the copies" no_warning b
finish
