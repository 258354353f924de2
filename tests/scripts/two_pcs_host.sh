#!/usr/bin/env bash
# Two and three PCs on one LAN, each a copy of the host build in a network
# namespace of its own, driven only through their page channels: discovery,
# pairing with equal codes, reconnecting after a restart without a code,
# forgetting, denying, a third PC turned away while a pairing is shown, the
# nearby list forgetting a stopped PC, and a dialled PC that proves another
# identity.
set -uo pipefail
program="$1"
here="$(dirname "$0")"
source "$here/program_support.sh"
source "$here/netns_support.sh"
lan_with_two_copies "$program" c
id_a="${copy_id[a]}" id_b="${copy_id[b]}"

stop_on_failure=1
check_mutual_discovery a b "PC B" 15
# Both statuses show one pairing code; both users allow it.
check_pairing a b "PC A"
check "the trusted PC is stored in A's data folder" \
  grep -qF "$id_b" "$scratch/data-a/com.zephyrgrain.brindlemarch/trusted-peer-v1.json"

dialling_side a b

stop_copy a; stop_copy b
start_host_copy a "PC A" "$program" || exit 1
start_host_copy b "PC B" "$program" || exit 1
check_reconnected a b 20

check_forget_and_pair_again

# A third PC dials the one that shows a pairing: it is turned away, the shown
# pairing stays, and the third PC gets no connection.
start_host_copy c "PC C" "$program" || exit 1
check "C lists the PC that shows a pairing" wait_status c "$(lists "$id_other")"
port_other="$(copy_listener_port "$other")"
check "C's connect_pc answers null" test "$(invoke c connect_pc "$(peer_arguments "$id_other")")" = null
# The dial itself, seen as a TCP connection from C to the dialled PC's listener, open or just
# closed (the side that closed first keeps it listed for a while), on either PC.
c_dialled() {
  local i
  for i in $(seq 50); do
    { in_copy_ns c ss -Htan; in_copy_ns "$other" ss -Htan; } |
      awk -v c="${copy_address[c]}:" -v o="${copy_address[$other]}:$port_other" '
        ($4 == o && index($5, c) == 1) || ($5 == o && index($4, c) == 1) { found = 1 } END { exit !found }' &&
      return 0
    sleep 0.1
  done
  return 1
}
check "C dials the PC that shows a pairing" c_dialled
check "the PC dialled by C keeps its pairing" \
  wait_status "$other" ".pairing.id == \"$id_dialler\" and .connected == null"
# Neither trusts the other, so C's own side of that dial would ask for a code; but the dialled PC
# has closed, so C drops it at once instead of showing it to nobody.
check "C ends without a connection or a pairing" wait_status c "$idle_filter and .trusted == null"

check_denials
check_leaves stop_copy

# C claims the stopped PC's id at its own listener: the dialler finds another
# identity behind that address.
port_c="$(copy_listener_port c)"
spoof="$(jq -cn --arg id "$id_other" --arg name "PC ${other^^}" --argjson port "${port_c:-0}" \
  '{kind: "DISCOVER", protocol: 1, device_id: $id, device_name: $name, port: $port}')"
check "C's listener port is known" test -n "$port_c"
spoof_heard() {
  local i
  for i in 1 2 3; do
    send_advertisement c "$dialler" "$spoof" && wait_status "$dialler" "$(lists "$id_other")" 2 && return 0
  done
  return 1
}
check "the false advertisement is heard" spoof_heard
check "connect_pc to the claimed id answers null" connect_until_accepted "$dialler" "$id_other"
check "the dialler warns that the identity changed" \
  wait_status "$dialler" ".warning == \"identityChanged\" and .connected == null and .pairing == null"
check "C accepted no connection from the dialler" wait_status c "$idle_filter"
finish
