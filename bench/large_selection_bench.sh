#!/usr/bin/env bash
# What a large selection costs the pasting program. Two copies of the host build in network
# namespaces are paired; then copy A is stopped and a stand-in that holds A's identity offers
# B a made-up selection: 100,000 entries (a manifest of about 30 MB, all files empty), and
# a 32 MiB manifest of `{}` records that must be refused. Printed for each: the slowest answer
# to `get_status` on B's page channel, asked every 50 ms from the offer until 3 s after B closed
# the file connection (and the slowest one until 3 s after the stream was written); B's peak RSS;
# B's RSS 3 s after the stream was written (B still storing it), and B's RSS 3 s after B closed the
# file connection (the valid one stored whole and sitting on its clipboard: the figure "while placed"). The stand-in reports when it wrote the stream and when B closed the connection.
# BENCH_KINDS="failing-files" offers the same 100,000 entries with a wrong digest halfway through,
# for the answers while a large fetch fails.
# Goals: every answer within 100 ms; peak RSS at most 150 MB; at most 80 MB held while placed.
# Needs root (network namespaces).
# Usage: bench/large_selection_bench.sh [program [copying_peer]]
# BENCH_KINDS="many-files" (or "empty-records") runs one of the two offers only.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/host/brindlemarch}"
peer="${2:-$(dirname "$program")/tests/scripts/copying_peer}"
[[ -x "$program" && -x "$peer" ]] || { echo "build the host preset first (program and copying_peer)"; exit 1; }
source "$root/tests/scripts/program_support.sh"
source "$root/tests/scripts/netns_support.sh"
netns_prefix="bigsel$$"
netns_subnet="10.209.0"
netns_require

# probe NAME PLACED-FILE DONE-FILE : asks get_status every 50 ms, inside the copy's namespace,
# until 3 s after DONE-FILE exists; prints "<slowest ms> <slowest ms until PLACED-FILE appeared>
# <probes> <peak RSS MB> <RSS MB when PLACED-FILE appeared> <RSS MB at the end>".
probe() {
  in_copy_ns "$1" python3 - "${copy_origin[$1]}" "${copy_token[$1]}" "${copy_pid[$1]}" "$2" "$3" <<'PY'
import http.client, sys, time, os, urllib.parse
origin, token, pid, placed, done = sys.argv[1:6]
url = urllib.parse.urlparse(origin)
def rss():
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else "0"
    return int(fields["VmHWM"]) / 1000, int(fields["VmRSS"]) / 1000
slowest, probes, ended, held, slowest_placed = 0.0, 0, None, None, None
slowest_at = first = time.monotonic()
while True:
    start = time.monotonic()
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    connection.request("POST", "/invoke/get_status", body="{}",
                       headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    reply = connection.getresponse(); reply.read(); connection.close()
    took = (time.monotonic() - start) * 1000
    if reply.status != 200: sys.exit("get_status answered %d" % reply.status)
    if took > slowest: slowest_at = time.monotonic()
    slowest, probes = max(slowest, took), probes + 1
    if held is None and os.path.exists(placed): held, slowest_placed = rss()[1], slowest
    if ended is None and os.path.exists(done): ended = time.monotonic()
    if ended is not None and time.monotonic() - ended > 3: break
    time.sleep(max(0.0, 0.05 - (time.monotonic() - start)))
peak, last = rss()
print("slowest at %.1f s of %.1f s" % (slowest_at - first, time.monotonic() - first), file=sys.stderr)
print("%.0f %.0f %d %.0f %.0f %.0f" % (slowest, slowest_placed if slowest_placed is not None else slowest, probes,
                                      peak, held if held is not None else last, last))
PY
}

netns_lan a b || { echo "the namespaces could not be set up"; exit 1; }
start_host_copy a "PC A" "$program" >/dev/null || exit 1
start_host_copy b "PC B" "$program" >/dev/null || exit 1
stop_on_failure=1
check_mutual_discovery a b "PC B" 15 >/dev/null
check_pairing a b "PC A" >/dev/null
invoke b set_clipboard '{"enabled":true}' >/dev/null
stop_copy a
a_data="$scratch/data-a/com.zephyrgrain.brindlemarch"
echo "program: $program"

for kind in ${BENCH_KINDS:-many-files empty-records}; do
  out="$scratch/peer-$kind.out" placed="$scratch/placed-$kind" done="$scratch/done-$kind"
  # A fresh B for each, so that its peak is this offer's own.
  stop_copy b
  start_host_copy b "PC B" "$program" >/dev/null || exit 1
  invoke b set_clipboard '{"enabled":true}' >/dev/null
  before="$(awk '/VmRSS/ { printf "%.0f", $2 / 1000 }' "/proc/${copy_pid[b]}/status")"
  spawn_in_copy_ns a "$out" "$out.err" env XDG_DATA_HOME="$scratch/data-a" "$peer" "$a_data" "${copy_id[b]}" "$kind"
  peer_pid=$spawned_pid
  # "Placed": 3 s after the stream was written (or refused), with the files on B's clipboard while
  # B still stores them. "Done": B closed the file connection (or 180 s passed); probing ends 3 s later.
  ( for _ in $(seq 1800); do grep -qx 'sent\|closed' "$out" 2>/dev/null && break; sleep 0.1; done
    sleep 3; touch "$placed" ) &
  ( for _ in $(seq 1800); do grep -qx ended "$out" 2>/dev/null && break; sleep 0.1; done; touch "$done" ) &
  figures="$(probe b "$placed" "$done")" || { echo "probing failed"; cat "$out.err"; exit 1; }
  read -r slowest slowest_placed probes peak held stored <<<"$figures"
  echo "$kind: the stand-in says '$(grep -x 'sent\|closed' "$out")'; B's warning at the end: $(status_field b .warning)"
  sed 's/^/  /' "$out.err" | tail -n 5
  printf '  slowest get_status %s ms (%s ms until 3 s after the stream) over %s probes (goal 100); peak RSS %s MB (goal 150); RSS %s MB 3 s after the stream, %s MB 3 s after B closed the connection, %s MB before the offer' \
    "$slowest" "$slowest_placed" "$probes" "$peak" "$held" "$stored" "$before"
  [[ "$kind" == many-files ]] && printf ' (goal 80 while placed, once stored)'
  echo
  stop_pid "$peer_pid"
done
