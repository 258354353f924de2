# Network namespaces for the multi-PC tests: one namespace per PC, all joined
# through a bridge that lives in a namespace of its own, with 10.x/24
# addresses. Everything is created under names that carry this script's PID and
# is removed again on exit. Source program_support.sh first.

netns_skip_code=77
netns_prefix="brm$$"
netns_subnet="10.201.0"
netns_created=()
declare -A copy_address

# Leaves with the skip code, and one line saying why, when namespaces cannot be had: without
# root. As root they are there to be had, and their lack fails the test rather than skip it.
netns_require() {
  if ((EUID != 0)); then
    echo "SKIPPED: network namespaces need root"
    exit "$netns_skip_code"
  fi
  if ! command -v ip >/dev/null || ! ip netns add "${netns_prefix}probe" 2>/dev/null; then
    echo "FAILED: running as root, yet 'ip netns' is not available here"
    exit 1
  fi
  ip netns del "${netns_prefix}probe"
}

netns_remove_all() {
  local i
  for ((i = ${#netns_created[@]} - 1; i >= 0; i--)); do
    ip netns del "${netns_created[i]}" 2>/dev/null || true
  done
  netns_created=()
}

netns_add() {
  ip netns add "$1" || return 1
  netns_created+=("$1")
  ip -n "$1" link set lo up
}

# netns_lan NAME... : a bridge and one namespace per name, the n-th at
# 10.201.0.(n+1)/24. Sets copy_ns[NAME] and copy_address[NAME].
netns_lan() {
  local bridge="${netns_prefix}br" n=1 name ns
  if ((${#netns_created[@]} == 0)); then on_cleanup netns_remove_all; fi
  netns_add "$bridge" || return 1
  ip -n "$bridge" link add br0 type bridge || return 1
  ip -n "$bridge" link set br0 up
  for name in "$@"; do
    n=$((n + 1))
    ns="${netns_prefix}$name"
    netns_add "$ns" || return 1
    # Both ends are made inside the namespaces, so no name in the host's own
    # namespace is ever taken.
    ip -n "$ns" link add eth0 type veth peer name "port$n" netns "$bridge" || return 1
    ip -n "$bridge" link set "port$n" master br0 up
    ip -n "$ns" addr add "$netns_subnet.$n/24" dev eth0
    ip -n "$ns" link set eth0 up
    copy_ns[$name]="$ns"
    copy_address[$name]="$netns_subnet.$n"
  done
}

# netns_pair A B : two namespaces joined straight by one veth pair, A at
# 10.x.y.1/24 and B at .2, its devices named after the prefix. Sets copy_ns
# and copy_address for both.
netns_pair() {
  local a="$1" b="$2" ns_a="${netns_prefix}$1" ns_b="${netns_prefix}$2"
  if ((${#netns_created[@]} == 0)); then on_cleanup netns_remove_all; fi
  netns_add "$ns_a" || return 1
  netns_add "$ns_b" || return 1
  ip -n "$ns_a" link add "${netns_prefix}v0" type veth peer name "${netns_prefix}v1" netns "$ns_b" || return 1
  ip -n "$ns_a" addr add "$netns_subnet.1/24" dev "${netns_prefix}v0"
  ip -n "$ns_b" addr add "$netns_subnet.2/24" dev "${netns_prefix}v1"
  ip -n "$ns_a" link set "${netns_prefix}v0" up
  ip -n "$ns_b" link set "${netns_prefix}v1" up
  copy_ns[$a]="$ns_a" copy_address[$a]="$netns_subnet.1"
  copy_ns[$b]="$ns_b" copy_address[$b]="$netns_subnet.2"
}

# The TCP port a copy listens on for other PCs (the one its advertisements carry).
copy_listener_port() {
  in_copy_ns "$1" ss -Hltn 2>/dev/null | awk '$4 ~ /^0\.0\.0\.0:/ { sub(/.*:/, "", $4); print $4; exit }'
}

# send_advertisement FROM TO JSON : one discovery datagram from FROM's
# namespace straight to TO's discovery port.
send_advertisement() {
  in_copy_ns "$1" bash -c 'printf "%s" "$1" > "/dev/udp/$2/39431"' _ "$3" "${copy_address[$2]}"
}

# lan_with_two_copies PROGRAM [NAME...] : namespaces a, b and NAME... on one LAN, with copies of
# the host build PROGRAM running as "PC A" in a and "PC B" in b; leaves the test when it cannot.
lan_with_two_copies() {
  local program="$1"; shift
  netns_require
  netns_lan a b "$@" || { echo "FAILED: the namespaces could not be set up"; exit 1; }
  start_host_copy a "PC A" "$program" || exit 1
  start_host_copy b "PC B" "$program" || exit 1
  require_operations a
}
