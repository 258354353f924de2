#!/usr/bin/env bash
# Clipboard sharing between two PCs, each a copy of the host build in a network namespace of its
# own with a clipboard of its own, driven only through their page channels; a small tool plays
# the user's other programs on each PC: text both ways, a folder tree read byte for byte through
# the receiving program while it arrives, a second copy right after, and a pause that cancels a
# running fetch without a warning on either page.
set -uo pipefail
program="$1" tool="$2"
source "$(dirname "$0")/clipboard_pcs_support.sh"
netns_prefix="sharing2$$"
netns_subnet="10.208.0"

sharing_pcs "$program"

text_crosses() {  # FROM TO FILE
  local out="$scratch/wait-text-$2" waiter
  in_background "$2" "$out" wait-text "$3" 15000; waiter=$tool_pid
  says "$out" waiting "$waiter" || { tool_done "$waiter" "$out"; return 1; }
  on_pc "$1" put-text "$3" >/dev/null && tool_done "$waiter" "$out"
}

# --- text both ways ---
printf 'from A: gr\xc3\xbc\xc3\x9fe, \xe2\x82\xac and a line\nend' >"$scratch/text-a"
head -c 60000 /dev/urandom | base64 >"$scratch/text-b"
check "a text copied on A is on B's clipboard" text_crosses a b "$scratch/text-a"
check "a 80 KB text copied on B is on A's clipboard" text_crosses b a "$scratch/text-b"

# --- files, slowed down on the way so that a fetch still runs when the pause comes ---
ip netns exec "${copy_ns[a]}" tc qdisc add dev eth0 root tbf rate 40mbit burst 64kb latency 400ms ||
  echo "  (the link could not be slowed: a fetch may end before the pause)"
make_tree "$scratch/tree" 8
stop_on_failure=1
check "a folder tree copied on A reads on B, byte for byte" files_cross "$scratch/tree"
stop_on_failure=""
echo "  reader: $files_line"
check "every entry of the tree was listed" \
  test "$(awk '{ print $2 }' <<<"$files_line")" = "$(find "$scratch/tree" | wc -l)"
make_tree "$scratch/second" 1
check "a second copy right after works too" files_cross "$scratch/second"
check "A's page shows no warning after the files" no_warning a
check "B's page shows no warning after the files" no_warning b

# --- a pause on either PC cancels the running fetch ---
pause_cancels() {  # PAUSING-PC FOLDER
  local out="$scratch/read-paused-$1" reader
  in_background b "$out" read-files "$scratch" 60000; reader=$tool_pid
  says "$out" waiting "$reader" || { tool_done "$reader" "$out"; return 1; }
  on_pc a put-files "$2" >/dev/null || return 1
  says "$out" reading "$reader" || { tool_done "$reader" "$out"; return 1; }
  [[ "$(invoke "$1" pause_control '{"paused":true}')" == null ]] || return 1
  if wait "$reader"; then echo "  the whole selection arrived before the pause"; return 1; fi
  grep -q '0x800704C7' "$out.err" || { sed 's/^/  /' "$out.err"; return 1; }
}
for pc in b a; do
  make_tree "$scratch/paused-on-$pc" 24
  # The reader holds B's virtual files while their bytes still arrive; its reads end as cancelled.
  check "pausing ${pc^^} cancels the running fetch: the reads end as cancelled" pause_cancels "$pc" "$scratch/paused-on-$pc"
  check "B's virtual files are taken off its clipboard" test "$(on_pc b has-virtual-files)" = no
  sleep 1
  check "A's page shows no warning after the pause on ${pc^^}" no_warning a
  check "B's page shows no warning after the pause on ${pc^^}" no_warning b
  check "${pc^^}'s page resumes" test "$(invoke "$pc" pause_control '{"paused":false}')" = null
done
finish
