#!/usr/bin/env bash
# How fast two PCs that trust each other find each other again: two copies of
# the host build in network namespaces are paired once, then one of them is
# restarted again and again, and the time from its start to `connected` on
# both sides is printed beside the goal. Needs root (network namespaces).
# Usage: bench/reconnect_bench.sh [program [runs]]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-}"
runs="${2:-6}"
if [[ -z "$program" ]]; then
  for candidate in "$root/build/host/brindlemarch" "$root/build/host-test/brindlemarch"; do
    [[ -x "$candidate" ]] && { program="$candidate"; break; }
  done
fi
[[ -x "$program" ]] || { echo "no host build of the program found; build the host preset first"; exit 1; }
source "$root/tests/scripts/program_support.sh"
source "$root/tests/scripts/netns_support.sh"
netns_require
netns_lan a b || { echo "the namespaces could not be set up"; exit 1; }
goal=2.5

start_host_copy a "PC A" "$program" >/dev/null || exit 1
start_host_copy b "PC B" "$program" >/dev/null || exit 1
skip_without_operations a
stop_on_failure=1
echo "pairing the two copies first"
check_mutual_discovery a b "PC B" 15 >/dev/null
check_pairing a b "PC A" >/dev/null

both_connected() {
  jq -e ".connected.id == \"${copy_id[b]}\"" <<<"$(copy_status a)" >/dev/null 2>&1 &&
    jq -e ".connected.id == \"${copy_id[a]}\"" <<<"$(copy_status b)" >/dev/null 2>&1
}

echo "program: $program"
echo "the dialling side is the one with the smaller device id: $( [[ "$(printf '%s\n' "${copy_id[a]}" "${copy_id[b]}" | LC_ALL=C sort | head -1)" == "${copy_id[a]}" ]] && echo A || echo B)"
figures=()
for run in $(seq "$runs"); do
  # Alternate, so that both the dialling and the dialled side get restarted.
  if ((run % 2)); then restarted=b other=a computer="PC B"; else restarted=a other=b computer="PC A"; fi
  stop_copy "$restarted"
  wait_status "$other" '.connected == null' 15 >/dev/null || { echo "run $run: the connection did not end"; exit 1; }
  started=$(date +%s.%N)
  start_host_copy "$restarted" "$computer" "$program" >/dev/null || exit 1
  page_up="$(seconds_since "$started")"
  deadline=$(($(date +%s) + 30))
  until both_connected; do
    (($(date +%s) > deadline)) && { echo "run $run: no reconnection within 30 s"; exit 1; }
    sleep 0.02
  done
  figure="$(seconds_since "$started")"
  figures+=("$figure")
  printf 'run %d: restarted %s, page up after %ss, connected on both after %ss (goal: under %s s)\n' \
    "$run" "${restarted^^}" "$page_up" "$figure" "$goal"
done
printf '%s\n' "${figures[@]}" | LC_ALL=C sort -n | awk -v goal="$goal" '
  { v[NR] = $1 } END {
    printf "median %.2f s, worst %.2f s over %d runs (goal: under %s s)\n", v[int((NR + 1) / 2)], v[NR], NR, goal }'
