# Two PCs that share their clipboards, each a copy of the host build in a network namespace of its
# own with a clipboard of its own (a folder), and the small tool that plays the user's other
# programs on each PC. Set `tool` to the tool's path.
source "$(dirname "${BASH_SOURCE[0]}")/program_support.sh"
source "$(dirname "${BASH_SOURCE[0]}")/netns_support.sh"

# sharing_pcs PROGRAM : copies a ("PC A") and b ("PC B") of PROGRAM on one LAN, paired, with
# clipboard sharing switched on from both pages; leaves the test when that cannot be had.
sharing_pcs() {
  local pc
  netns_require
  netns_lan a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
  BRM_HOST_CLIPBOARD="$scratch/clipboard-a" start_host_copy a "PC A" "$1" || exit 1
  BRM_HOST_CLIPBOARD="$scratch/clipboard-b" start_host_copy b "PC B" "$1" || exit 1
  require_operations a
  stop_on_failure=1
  check_mutual_discovery a b "PC B" 15
  check_pairing a b "PC A"
  for pc in a b; do
    check "${pc^^}'s page switches clipboard sharing on" test "$(invoke "$pc" set_clipboard '{"enabled":true}')" = null
    check "${pc^^}'s status shows clipboard sharing on" wait_status "$pc" .clipboard_enabled
  done
  stop_on_failure=""
}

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

# The user copies FOLDER on A; a program on B reads the virtual files while their bytes still
# arrive. Sets files_line to the reader's figures; the reader's reasons stay in $files_out.err.
files_out="$scratch/read-files"
files_cross() {  # FOLDER
  local reader
  in_background b "$files_out" read-files "$(dirname "$1")" 60000; reader=$tool_pid
  says "$files_out" waiting "$reader" || { tool_done "$reader" "$files_out"; return 1; }
  files_line=""
  if ! on_pc a put-files "$1" >/dev/null || ! tool_done "$reader" "$files_out"; then
    echo "  A: $(copy_status a)"; echo "  B: $(copy_status b)"
    grep -h -A30 "ERROR: AddressSanitizer\|runtime error" "$scratch/a.err" "$scratch/b.err" | head -60
    return 1
  fi
  files_line="$(tail -n 1 "$files_out")"
}

no_warning() { wait_status "$1" '.warning == null' 2; }
