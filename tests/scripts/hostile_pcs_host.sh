#!/usr/bin/env bash
# Two PCs that trust each other and a hostile third on their LAN, each in a network namespace of
# its own: neither the pairing slot held by connections that leave at once, nor a flood of
# advertisements that claim the trusted PC elsewhere, keeps the two apart.
set -uo pipefail
program="$1" hostile="$2"
here="$(dirname "$0")"
source "$here/program_support.sh"
source "$here/netns_support.sh"
lan_with_two_copies "$program" c
stop_on_failure=1
check_mutual_discovery a b "PC B" 15
check_pairing a b "PC A"
dialling_side a b
stop_on_failure=""

# Restarts the PC that waits to be dialled; true when both are connected again within LIMIT
# seconds of it being up (its page served), which took restart_seconds.
restart_other() {  # LIMIT
  stop_copy "$other"
  if [[ -n "${before_start:-}" ]]; then "$before_start"; fi
  start_host_copy "$other" "PC ${other^^}" "$program" || return 1
  wait_status "$dialler" "$(connected_to "$id_other")" "$1" || return 1
  restart_seconds="$waited_seconds"
  wait_status "$other" "$(connected_to "$id_dialler")" 2
}

# 1. Every 10 s for 2 minutes, the third PC connects to the dialling PC, says it does not trust
# it and leaves; the slot that this showed must be gone before the trusted PC comes back.
attack() {
  in_copy_ns c "$hostile" pair-and-leave "${copy_address[$dialler]}" "$(copy_listener_port "$dialler")" &&
    wait_status "$dialler" '.pairing == null' 2
}
before_start=attack
rounds=0 reconnected=0 worst=0
attack_end=$(($(date +%s) + 120))
while (($(date +%s) < attack_end)); do
  round_start=$(date +%s)
  rounds=$((rounds + 1))
  if restart_other 5; then
    reconnected=$((reconnected + 1))
    worst=$(awk -v a="$worst" -v b="$restart_seconds" 'BEGIN { print (b > a ? b : a) }')
  fi
  sleep $((round_start + 10 - $(date +%s))) 2>/dev/null || true
done
echo "  $reconnected of $rounds restarts reconnected within 5 s of the restarted PC being up (slowest ${worst}s)"
check "after every attack the trusted PC reconnects within 5 s" test "$reconnected" = "$rounds"
check "no attack left a pairing on the attacked PC" wait_status "$dialler" "$(connected_to "$id_other")" 5
before_start=""

# 2. The third PC claims the trusted PC's id at its own address, 300 times a second, where a
# connection is accepted and then left without a word (each dial there would wait out the handshake).
stall_port=45123
spawn_in_copy_ns c "$scratch/stall.out" "$scratch/stall.err" "$hostile" stall "$stall_port"
stall_pid="$spawned_pid"
stop_stall() { stop_pid "$stall_pid"; }
on_cleanup stop_stall
spawn_in_copy_ns c "$scratch/flood.out" "$scratch/flood.err" \
  "$hostile" flood "${copy_address[$dialler]}" "$id_other" "$stall_port" 300 60
flood_pid="$spawned_pid"
stop_flood() { stop_pid "$flood_pid"; }
on_cleanup stop_flood
sleep 3
# The false advertisements carry a name of their own: the dialler lists it for the trusted PC's
# id once it reads them, or the case below would be an ordinary restart.
check "the dialler hears the false advertisements" \
  wait_status "$dialler" "any(.nearby[]; .id == \"$id_other\" and .name == \"Not the PC\")" 5
check "during the flood the trusted PC reconnects within 10 s of its restart" restart_other 10
echo "  reconnected ${restart_seconds:-?}s after the restarted PC was up"
# Both helpers ran until now: an end of their own would be a failure, not an attack.
helper_ran() {  # PID ERR-FILE : still running, then ended by this test's signal, nothing on standard error
  local status
  kill -0 "$1" 2>/dev/null || { echo "  it ended early: $(cat "$2")"; return 1; }
  kill -TERM "$1"; wait "$1"; status=$?
  [[ "$status" == $((128 + 15)) && ! -s "$2" ]] || { echo "  code $status: $(cat "$2")"; return 1; }
}
check "the flood ran until the end of the case" helper_ran "$flood_pid" "$scratch/flood.err"
check "the stall ran until the end of the case" helper_ran "$stall_pid" "$scratch/stall.err"
finish
