#!/usr/bin/env bash
# The user's double Ctrl+C on PC B: two end signals within a millisecond or so. The first starts
# the tray exit's steps, the second ends the program without waiting for them, so the teardown
# meets those steps half-way: while B receives a folder from A, and while it is idle and
# connected. Every such end must still be code 0 with no sanitizer report. B then starts again on
# the same data folder and must reconnect to A before the next round.
set -uo pipefail
program="$1" tool="$2"
source "$(dirname "$0")/clipboard_pcs_support.sh"
netns_prefix="dsig$$"
netns_subnet="10.210.0"
receiving_rounds=6 idle_rounds=6
files_per_copy=400
# When B is idle its exit's steps take about a millisecond: a later second signal finds them
# done, and nothing is left half-way for the teardown to meet.
gaps_ms=(0.25 0.5 1)
signals=(TERM INT)

sharing_pcs "$program"
id_a="${copy_id[a]}" id_b="${copy_id[b]}"

# Sends the pair to B and judges its end as end_program does.
ended_clean() {  # SIGNAL GAP-SECONDS
  local pid="${copy_pid[b]}"
  copy_pid[b]=""
  end_program "$pid" "${copy_err[b]}" "$1" "$2"
}

# B again on the same data folder, connected to A with clipboard sharing on, as before its end.
restart_b() {  # ROUND
  mv "$scratch/b.err" "$scratch/b-ended-$1.err"
  BRM_HOST_CLIPBOARD="$scratch/clipboard-b" start_host_copy b "PC B" "$program" || return 1
  wait_status b "$(connected_to "$id_a")" 20 '.pairing != null' &&
    wait_status a "$(connected_to "$id_b")" 5 &&
    wait_status b .clipboard_enabled 5
}

# A folder of small files copied on A and pasted on B: the pair comes as soon as B's reader has
# the virtual files and asks for their bytes, when B's exit has the most to wind down. Counts in
# `arriving` the ends that came while bytes still arrived.
arriving=0
receive_and_end() {  # ROUND SIGNAL GAP-SECONDS
  local folder="$scratch/sent/copy-$1" out="$scratch/read-$1" reader i ended
  mkdir -p "$folder"
  head -c $((files_per_copy * 4096)) /dev/urandom | split -b 4096 -a 3 - "$folder/part-"
  in_background b "$out" read-files "$scratch/sent" 60000; reader=$tool_pid
  if ! says "$out" waiting "$reader" || ! on_pc a put-files "$folder" >/dev/null ||
    ! says "$out" reading "$reader"; then
    echo "    B's reader never got the folder:"
    sed 's/^/      /' "$out.err"
    stop_pid "$reader"
    return 2
  fi
  grep -q '^entries' "$out" || arriving=$((arriving + 1))
  ended_clean "$2" "$3"; ended=$?
  # Its reads fail with B gone; only B's end matters here.
  for i in $(seq 100); do kill -0 "$reader" 2>/dev/null || break; sleep 0.05; done
  stop_pid "$reader"
  return "$ended"
}

declare -A rounds=([receiving]=0 [idle]=0) clean=([receiving]=0 [idle]=0)
started=$(date +%s.%N)
for ((n = 0; n < receiving_rounds + idle_rounds; n++)); do
  if ((n < receiving_rounds)); then kind=receiving; else kind=idle; fi
  # Each kind meets every gap with either signal.
  gap_ms="${gaps_ms[n % ${#gaps_ms[@]}]}" signal="${signals[n / ${#gaps_ms[@]} % ${#signals[@]}]}"
  gap="$(awk -v ms="$gap_ms" 'BEGIN { printf "%.6f", ms / 1000 }')"
  echo "  round $((n + 1)), $kind: SIG$signal twice, $gap_ms ms apart"
  if [[ "$kind" == receiving ]]; then
    receive_and_end "$n" "$signal" "$gap"
  else
    ended_clean "$signal" "$gap"
  fi
  case $? in
    0) rounds[$kind]=$((rounds[$kind] + 1)) clean[$kind]=$((clean[$kind] + 1)) ;;
    1) rounds[$kind]=$((rounds[$kind] + 1)) ;;
    *) echo "FAILED: round $((n + 1)) could not set up its moment"; failures=$((failures + 1)); break ;;
  esac
  if ! restart_b "$n"; then
    echo "FAILED: B did not start again and reconnect to A after round $((n + 1))"
    failures=$((failures + 1))
    break
  fi
done
all=$((rounds[receiving] + rounds[idle])) all_clean=$((clean[receiving] + clean[idle]))
echo "double-signal ends: $all_clean clean of $all (receiving: ${clean[receiving]} of ${rounds[receiving]}," \
  "$arriving of them with bytes still arriving; idle: ${clean[idle]} of ${rounds[idle]})" \
  "in $(seconds_since "$started") s"
check "every double-signal end of B is clean" test "$all_clean" = "$all"
finish
