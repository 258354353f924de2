#!/usr/bin/env bash
# Clipboard sharing between two PCs, each a copy of the host build in a network namespace of its
# own with a clipboard of its own, driven only through their page channels; a small tool plays
# the user's other programs on each PC: text both ways, a folder tree read byte for byte through
# the receiving program while it arrives, a second copy right after, and a pause that cancels a
# running fetch without a warning on either page.
set -uo pipefail
program="$1" tool="$2"
here="$(dirname "$0")"
source "$here/program_support.sh"
source "$here/netns_support.sh"
netns_prefix="sharing2$$"
netns_subnet="10.208.0"

netns_require
netns_lan a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
BRM_HOST_CLIPBOARD="$scratch/clipboard-a" start_host_copy a "PC A" "$program" || exit 1
BRM_HOST_CLIPBOARD="$scratch/clipboard-b" start_host_copy b "PC B" "$program" || exit 1
require_operations a

stop_on_failure=1
check_mutual_discovery a b "PC B" 15
check_pairing a b "PC A"
for pc in a b; do
  check "${pc^^}'s page switches clipboard sharing on" test "$(invoke "$pc" set_clipboard '{"enabled":true}')" = null
  check "${pc^^}'s status shows clipboard sharing on" wait_status "$pc" .clipboard_enabled
done
stop_on_failure=""

# --- the other programs of each PC ---
on_pc() {  # PC ARGUMENT... : runs the tool on that PC's clipboard
  BRM_HOST_CLIPBOARD="$scratch/clipboard-$1" "$tool" "${@:2}"
}

# in_background PC OUT ARGUMENT... : the tool in the background; tool_pid is its PID.
tool_pid=""
in_background() {
  BRM_HOST_CLIPBOARD="$scratch/clipboard-$1" "$tool" "${@:3}" >"$2" 2>"$2.err" &
  tool_pid=$!
}

says() {  # OUT WORD PID : waits until the tool printed WORD
  local i
  for i in $(seq 300); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -qx "$2" "$1" 2>/dev/null; return; }
    sleep 0.05
  done
  return 1
}

tool_done() {  # PID OUT : true when the tool ended well; its reasons are shown otherwise
  if wait "$1"; then return 0; fi
  sed 's/^/  /' "$2.err"
  return 1
}

text_crosses() {  # FROM TO FILE
  local out="$scratch/wait-text-$2" waiter
  in_background "$2" "$out" wait-text "$3" 15000; waiter=$tool_pid
  says "$out" waiting "$waiter" || { tool_done "$waiter" "$out"; return 1; }
  on_pc "$1" put-text "$3" >/dev/null && tool_done "$waiter" "$out"
}


# The user copies FOLDER on A; a program on B reads the virtual files while their bytes still
# arrive. Sets files_line to the reader's figures.
files_cross() {  # FOLDER
  local out="$scratch/read-files" reader
  in_background b "$out" read-files "$(dirname "$1")" 60000; reader=$tool_pid
  says "$out" waiting "$reader" || { tool_done "$reader" "$out"; return 1; }
  files_line=""
  if ! on_pc a put-files "$1" >/dev/null || ! tool_done "$reader" "$out"; then
    echo "  A: $(copy_status a)"; echo "  B: $(copy_status b)"
    grep -h -A30 "ERROR: AddressSanitizer\|runtime error" "$scratch/a.err" "$scratch/b.err" | head -60
    return 1
  fi
  files_line="$(tail -n 1 "$out")"
}

no_warning() { wait_status "$1" '.warning == null' 2; }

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
