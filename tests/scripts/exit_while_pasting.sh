#!/usr/bin/env bash
# The tray's exit on PC B while another program on B reads B's virtual files through OLE and their
# bytes still arrive from PC A. Each PC A is a copy of the host build with its clipboard stand-in,
# each PC B is brindlemarch.exe under Wine, every PC in a network namespace of its own. An exit
# could hang only on the first copy after a start, and only now and then, so several A-B pairs run
# side by side, and every round starts its B afresh, has A copy a folder, and picks Exit on B soon
# after the reader there holds a stream. B must end within 10 s with code 0, and the reader must
# not stay stuck in a call into B. The rounds take turns among three readers: one whose calls are
# short (the exit mostly comes between them), one whose read waits for bytes still to arrive, and
# one that keeps its references without ever releasing them.
# Arguments: the host build's program and clipboard tool, the Windows build folder, and a work
# folder: the Wine prefixes while the test runs, B's threads and standard error after a hang.
set -uo pipefail
host_program="$1" tool="$2" build="$(realpath "$3")" work="$(realpath -m "$4")"
program="$build/brindlemarch.exe"
helper="$build/tests/scripts/desk_helper.exe"
tray_poke="$build/tests/scripts/tray_poke.exe"
here="$(cd "$(dirname "$0")" && pwd)"
run_since=$(date +%s.%N)
source "$here/clipboard_pcs_support.sh"
netns_prefix="exit$$"
netns_subnet="10.223.0"

# A hang shows in about 3 of 100 exits with the reader inside a read, on the code that hangs: pairs
# times rounds is chosen so that a run of it fails more often than not. The variables let a run
# choose other numbers.
pairs="${BRM_EXIT_PAIRS:-4}" rounds="${BRM_EXIT_ROUNDS:-12}"
# Hangs came mostly with the reader waiting inside a read; the other two guard the other moments.
cases=(inside between inside inside keep inside)
# The exit comes this many milliseconds after the reader holds a stream.
exit_after_ms=300
netns_require
for file in "$host_program" "$tool" "$program" "$helper" "$tray_poke"; do
  [[ -f "$file" ]] || { echo "FAILED: no $file"; exit 1; }
done
mkdir -p "$work"
rm -f "$work"/[ab]*-round-*
source "$here/wine_pcs_support.sh"

# --- the pairs: a1 with b1, a2 with b2, ... each pair on a link of its own ---
names_b=()
# A prefix takes most of a gigabyte: they go once their servers have stopped (the hooks run last
# added first), and only what a hang left for a look stays in $work.
remove_prefixes() {
  local b
  for b in "${names_b[@]}"; do
    WINEPREFIX="${copy_prefix[$b]}" wineserver -w 2>/dev/null
    rm -rf "${copy_prefix[$b]}"
  done
}
on_cleanup remove_prefixes
on_cleanup stop_wine_all
for ((p = 1; p <= pairs; p++)); do
  netns_pair "a$p" "b$p" || { echo "FAILED: the namespaces could not be set up"; exit 1; }
  wine_machine_up "b$p" || { echo "FAILED: no X display for B$p"; exit 1; }
  make_browser "b$p"
  names_b+=("b$p")
done
wine_boot_all "${names_b[@]}" || { echo "FAILED: the Wine prefixes could not be started"; exit 1; }
for b in "${names_b[@]}"; do rm -rf "$(wine_data_folder "$b")"; done
echo "  $pairs pairs of PCs, Wine ready after $(seconds_since "$run_since") s"

# The copies start side by side: a start under Wine takes seconds.
for b in "${names_b[@]}"; do spawn_wine_copy "$b" "PC B"; done
for ((p = 1; p <= pairs; p++)); do
  BRM_HOST_CLIPBOARD="$scratch/clipboard-a$p" start_host_copy "a$p" "PC A" "$host_program" || exit 1
done
for b in "${names_b[@]}"; do attach_wine_copy "$b" || exit 1; done
stop_on_failure=1
for ((p = 1; p <= pairs; p++)); do
  require_operations "a$p"
  check_mutual_discovery "a$p" "b$p" "PC B" 30
  check_pairing "a$p" "b$p" "PC A"
  for pc in "a$p" "b$p"; do
    check "${pc^^}'s page switches clipboard sharing on" test "$(invoke "$pc" set_clipboard '{"enabled":true}')" = null
    check "${pc^^}'s status shows clipboard sharing on" wait_status "$pc" .clipboard_enabled
  done
done

# --- B's side ---
# A reader is stopped for good: one stuck in a call must not hold up the round.
kill_helper() {
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Until LIMIT seconds have passed since START, waits for PID to end; true when it did.
ends_by() {  # PID START LIMIT
  while kill -0 "$1" 2>/dev/null; do
    awk -v w="$(seconds_since "$2")" -v l="$3" 'BEGIN { exit !(w > l) }' && return 1
    sleep 0.05
  done
}

reader_says() {  # OUT WORD PID SECONDS
  local i
  for ((i = 0; i < $4 * 20; i++)); do
    grep -q "^$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || { grep -q "^$2" "$1"; return; }
    sleep 0.05
  done
  return 1
}

pick_exit() {  # B
  in_wine "$1" wine "$tray_poke" 1005 || echo "    the tray took no exit item"
}

# The copies of B run as children of the shell that started them, which alone learns their exit
# code: the setup's copies end here, idle, and each pair's rounds start theirs.
ends_well() {  # PID START
  ends_by "$1" "$2" 10 && wait "$1"
}
poked=$(date +%s.%N)
for b in "${names_b[@]}"; do pick_exit "$b"; done
for b in "${names_b[@]}"; do
  check "${b^^} ends within 10 s of the tray's exit item, idle, with code 0" ends_well "${copy_pid[$b]}" "$poked"
  copy_pid[$b]=""
done
stop_on_failure=""

# B again on the same data folder (after a hang, in its prefix started again): connected to its A
# without a code, sharing on.
declare -A prefix_down
restart_b() {  # B A
  if [[ -n "${prefix_down[$1]:-}" ]]; then wine_boot "$1" || return 1; prefix_down[$1]=""; fi
  : >"$scratch/$1.err"
  start_wine_copy "$1" "PC B" &&
    wait_status "$1" "$(connected_to "${copy_id[$2]}")" 30 '.pairing != null' &&
    wait_status "$2" "$(connected_to "${copy_id[$1]}")" 10 &&
    wait_status "$1" .clipboard_enabled 5
}

# The threads of B's process as Wine's debugger sees them, kept in FILE; printed one line for each
# set of threads with the same calls, innermost first, the program's own frames named from the
# symbols kept beside it.
b_backtraces() {  # B FILE
  in_wine "$1" timeout 60 winedbg --command "bt all" </dev/null 2>&1 | tr -d '\r' |
    awk '/^Backtracing for thread/ { keep = /brindlemarch\.exe/ } keep' >"$2"
  echo "    its threads (whole in $2):"
  command -v python3 >/dev/null || return 0
  python3 - "$2" "$program.debug" <<'PY' | sed 's/^/      /'
import bisect, re, subprocess, sys
symbols = []
try:
    nm = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "-n", "--defined-only", sys.argv[2]],
                        capture_output=True, text=True).stdout
    symbols = [(int(a, 16), n.replace("(anonymous namespace)", "{anon}").split("(")[0])
               for a, t, n in (l.split(" ", 2) for l in nm.splitlines() if l.count(" ") >= 2) if t in "tT"]
except OSError:
    pass
starts = [a for a, _ in symbols]
def ours(address):
    i = bisect.bisect_right(starts, address) - 1
    return symbols[i][1] if i >= 0 else "?"
threads = []
for line in open(sys.argv[1]):
    if m := re.match(r"Backtracing for thread (\w+)", line):
        frames = []
        threads.append((m.group(1), frames))
    elif m := re.match(r"\s*(?:=>)?\d+ (0x[0-9a-f]+) in brindlemarch ", line):
        frames.append(ours(int(m.group(1), 16)))
    elif m := re.match(r"\s*(?:=>)?\d+ 0x[0-9a-f]+ (\w+)\+0x[0-9a-f]+.* in (\w+) \(", line):
        frames.append(f"{m.group(1)}@{m.group(2)}")
grouped = {}
for thread, frames in threads:
    grouped.setdefault(" < ".join(frames[:12]), []).append(thread)
for summary, ids in grouped.items():
    print(f"thread{'s' if len(ids) > 1 else ''} {', '.join(ids)}: {summary}")
PY
}

last_word() { tr -d '\r' <"$1" | tail -n 1; }

# round B A N CASE : B's reader, A's copy, Exit on B. Adds "B:N:CASE" to `hung`, `code` or
# `reader_stuck` for what went wrong, and prints what it saw in one piece, as the pairs' rounds run
# side by side; answers 2 when the round could not set up its moment.
round() {
  local b="$1" a="$2" n="$3" case="$4" out="$scratch/$1-reader-$3" reader poker b_pid poked missing=""
  local status="" took ended verdict report="  ${1^^} round $3 ($4): "
  : >"$out"; : >"$out.err"; : >"$out.pick"  # a round played once more starts with nothing said
  spawn_in_copy_ns "$b" "$out" "$out.err" env WINEPREFIX="${copy_prefix[$b]}" DISPLAY="${copy_display[$b]}" \
    wine "$helper" hold-files "$case" 60000
  reader=$spawned_pid
  # The tray's item is picked by a program already running when the reader holds its stream.
  spawn_in_copy_ns "$b" "$out.pick" "$out.pick" env WINEPREFIX="${copy_prefix[$b]}" DISPLAY="${copy_display[$b]}" \
    wine "$tray_poke" 1005 "Z:${out//\//\\}" reading "$exit_after_ms"
  poker=$spawned_pid
  if ! reader_says "$out" waiting "$reader" 30; then missing="B's reader did not start"
  elif ! on_pc "$a" put-files "$folder" >/dev/null; then missing="A's tool could not copy the folder"
  elif ! reader_says "$out" reading "$reader" 30; then missing="B's reader held no stream within 30 s"
  elif ! ends_by "$poker" "$(date +%s.%N)" 30 || ! wait "$poker"; then missing="the tray took no exit item"; fi
  if [[ -n "$missing" ]]; then
    printf '%s%s\n%s\n' "$report" "$missing" "$(cat "$out.err" "$out.pick" 2>/dev/null | sed 's/^/    /')"
    kill_helper "$reader"
    kill_helper "$poker"
    # What both PCs said stays for a look; this B goes, and the pair plays the round once more.
    copy_status "$b" >"$work/$b-round-$n-missed.status" 2>&1
    copy_status "$a" >"$work/$a-round-$n-missed.status" 2>&1
    cp "$scratch/$b.err" "$work/$b-round-$n-missed.err"
    cp "$scratch/$a.err" "$work/$a-round-$n-missed.err" 2>/dev/null
    WINEPREFIX="${copy_prefix[$b]}" wineserver -k 2>/dev/null
    wait "${copy_pid[$b]}" 2>/dev/null
    copy_pid[$b]="" prefix_down[$b]=1
    return 2
  fi
  # Both programs tell the time from the same clock as this script.
  poked=$(tr -d '\r' <"$out.pick" | awk '$1 == "picked" { printf "%.3f", $2 / 1000 }')
  report+="Exit $(tr -d '\r' <"$out" | awk -v p="$poked" '$1 == "reading" { printf "%.2f", p - $2 / 1000 }') s"
  report+=" after the reader held a stream; "
  b_pid="${copy_pid[$b]}" copy_pid[$b]=""
  if ends_by "$b_pid" "$poked" 10; then wait "$b_pid"; status=$?; took=$(seconds_since "$poked"); fi
  if [[ -z "$status" ]]; then
    hung+=("$b:$n:$case")
    report+=$'B STILL RUNS 10 s after it\n'"$(b_backtraces "$b" "$work/$b-round-$n-threads.txt")"
    cp "$scratch/$b.err" "$work/$b-round-$n.err"
    if kill -0 "$reader" 2>/dev/null; then report+=$'\n    the reader still runs too; its last word: '"$(last_word "$out")"
    else report+=$'\n    the reader had ended: '"$(last_word "$out")"; fi
    # Stopping the prefix's server ends B and everything else in it.
    WINEPREFIX="${copy_prefix[$b]}" wineserver -k 2>/dev/null
    wait "$b_pid" 2>/dev/null
    kill_helper "$reader"
    prefix_down[$b]=1
    printf '%s\n' "$report"
    return 1
  fi
  report+="B ended in $took s with code $status"
  if ((status != 0)); then
    code+=("$b:$n:$case")
    report+=$'\n'"$(tail -n 5 "$scratch/$b.err" | sed 's/^/    /')"
  fi
  ended=$(date +%s.%N)
  if [[ "$case" == keep ]]; then
    # Its one read came back and it holds on to its references: it has nothing more to say.
    if reader_says "$out" kept "$reader" 10; then verdict="kept its references"
    else verdict="STUCK in its one read 10 s after B ended"; fi
  elif ends_by "$reader" "$ended" 10; then
    verdict="$(grep -a '^ended' "$out" | tr -d '\r' || echo "ended without a word: $(last_word "$out.err")")"
  elif grep -q '^ended' "$out"; then
    verdict="STUCK releasing its references 10 s after B ended"
  else
    verdict="STUCK in a call into B 10 s after B ended"
  fi
  [[ "$verdict" == STUCK* ]] && reader_stuck+=("$b:$n:$case")
  kill_helper "$reader"
  printf '%s\n    reader: %s\n' "$report" "$verdict"
  return 0
}

# One pair's rounds, each with a fresh start of its B; the pairs start at different readers. A round
# that could not set up its moment measures no exit: it is played once more, and a second such
# round in the pair fails the run. The outcome goes to $scratch/outcome-B for the run's summary.
pair_rounds() {  # P
  local p="$1" b="b$1" a="a$1" n case set_up=1 played=0 missed=0
  hung=() code=() reader_stuck=()
  for ((n = 1; n <= rounds; n++)); do
    case="${cases[(n + p - 2) % ${#cases[@]}]}"
    if ! restart_b "$b" "$a"; then
      echo "FAILED: ${b^^} did not start again and reconnect to ${a^^} before round $n"
      set_up=""
      break
    fi
    round "$b" "$a" "$n" "$case"
    if (($? == 2)); then
      ((++missed > 1)) && { set_up=""; break; }
      echo "  ${b^^} round $n is played once more (what both PCs said is in $work)"
      n=$((n - 1))
      continue
    fi
    played=$((played + 1))
  done
  declare -p hung code reader_stuck set_up played >"$scratch/outcome-$b"
}

folder="$scratch/copied"
mkdir -p "$folder"
for i in $(seq -w 24); do head -c $((4 * 1024 * 1024)) /dev/urandom >"$folder/part-$i.bin"; done

rounds_since=$(date +%s.%N)
pair_pids=()
for ((p = 1; p <= pairs; p++)); do pair_rounds "$p" & pair_pids+=($!); done
for pid in "${pair_pids[@]}"; do wait "$pid"; done
all_hung=() all_code=() all_stuck=() done_rounds=0
for b in "${names_b[@]}"; do
  unset hung code reader_stuck set_up played
  source "$scratch/outcome-$b" 2>/dev/null || { echo "FAILED: ${b^^}'s rounds left no outcome"; failures=$((failures + 1)); continue; }
  [[ -n "$set_up" ]] || failures=$((failures + 1))
  done_rounds=$((done_rounds + played))
  all_hung+=("${hung[@]}") all_code+=("${code[@]}") all_stuck+=("${reader_stuck[@]}")
done
echo "exits: $done_rounds rounds in $(seconds_since "$rounds_since") s; B hung in ${#all_hung[@]}" \
  "(${all_hung[*]:-none}), ended with another code in ${#all_code[@]} (${all_code[*]:-none}); a reader" \
  "stuck in ${#all_stuck[@]} (${all_stuck[*]:-none})"
check "every Exit on B ends B within 10 s" test "${#all_hung[@]}" = 0
check "every Exit on B ends it with code 0" test "${#all_code[@]}" = 0
check "no reader on B stays stuck in a call into B" test "${#all_stuck[@]}" = 0
echo "the whole run: $(seconds_since "$run_since") s"
finish
