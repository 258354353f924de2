#!/usr/bin/env bash
# The user's story on two PCs, end to end: brindlemarch.exe twice under Wine,
# each in a network namespace of its own (its own Wine prefix, wineserver and
# X display) joined straight by a veth pair, each page opened in headless
# Chromium inside that PC's network from the address the program handed to
# its browser. Everything is done as the user and the PCs' other programs
# would do it, and checked as the user would see it in the pages.
# A failure names its step and prints both programs' standard error; the end
# prints the figures of the run.
# Arguments: the Windows build folder, and optionally a folder that keeps the
# two prefixes between runs (default: inside the build folder).
set -uo pipefail
build="$(realpath "$1")"
program="$build/brindlemarch.exe"
work="$(realpath -m "${2:-$build/tests/scripts/two_pcs_e2e}")"
here="$(cd "$(dirname "$0")" && pwd)"
pages_folder="$here/../page"
run_since=$(date +%s.%N)
source "$here/program_support.sh"
source "$here/netns_support.sh"
netns_prefix="e2e$$"
netns_subnet="10.219.0"
netns_require
[[ -x "$program" ]] || { echo "FAILED: no program at $program"; exit 1; }
[[ -d "$pages_folder/node_modules/playwright-core" ]] ||
  { echo "FAILED: the page driver is not installed (npm ci in tests/page)"; exit 1; }
mkdir -p "$work"
source "$here/wine_pcs_support.sh"
# The pages' texts are checked in English.
export LANG=en_US.UTF-8

# --- the failure printout ---
step_name="setting up"
step() { step_name="$1"; echo "== step $1"; }

stderr_of() {
  echo "--- standard error of PC ${1^^} ---"
  tail -n 60 "$scratch/$1.err" 2>/dev/null
}

give_up() {
  echo "FAILED in step $step_name: $1"
  [[ -n "${page_error:-}" ]] && echo "  the page said: $page_error"
  local name
  for name in a b; do
    page seen "$name" && printf -- '--- PC %s shows ---\n%s\n' "${name^^}" "$page_value"
  done
  stderr_of a; stderr_of b
  for name in a b; do
    [[ -s "$scratch/seen-$name.log" ]] && { echo "--- PC ${name^^}'s input observer, last lines ---"; tail -n 15 "$scratch/seen-$name.log"; }
  done
  # The helpers' logs stay for a closer look.
  rm -rf "$work/last-failure" && mkdir -p "$work/last-failure" &&
    cp "$scratch"/*.log "$scratch"/*.err "$scratch/sent" "$work/last-failure/" 2>/dev/null
  echo "(the helpers' logs are kept in $work/last-failure)"
  [[ -s "$scratch/pages.err" ]] && { echo "--- page driver ---"; tail -n 20 "$scratch/pages.err"; }
  exit 1
}

expect() {  # expect "what the user sees" command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else give_up "$what"; fi
}

# --- the pages, driven through one browser per PC ---
page_value="" page_error=""
start_pages() {
  coproc pages { cd "$pages_folder" && exec node support/pages_driver.mjs 2>"$scratch/pages.err"; }
  pages_pid=$pages_PID
  pages_in=${pages[1]} pages_out=${pages[0]}
  on_cleanup stop_pages
}

stop_pages() {
  [[ -n "${pages_in:-}" ]] && exec {pages_in}>&-
  local i
  for i in $(seq 50); do kill -0 "$pages_pid" 2>/dev/null || break; sleep 0.1; done
  stop_pid "$pages_pid"
}

# page VERB PC ARGUMENTS... : the reply's value lands in page_value.
page() {
  local reply
  printf '%s\n' "$(jq -cn '$ARGS.positional' --args "$@")" >&"$pages_in"
  IFS= read -r reply <&"$pages_out" || { page_error="the page driver ended"; return 1; }
  page_value="$(jq -r '.value // "" | if type == "array" then join("\n") else tostring end' <<<"$reply")"
  page_error="$(jq -r '.error // ""' <<<"$reply")"
  [[ -z "$page_error" ]]
}


# Chromium for PC NAME runs inside that PC's network, where its page is served.
open_page() {
  local name="$1"
  printf '#!/bin/sh\nexec ip netns exec %s /usr/bin/chromium "$@"\n' "${copy_ns[$name]}" >"$scratch/chromium-$name.sh"
  chmod +x "$scratch/chromium-$name.sh"
  page open "$name" "$(cat "$scratch/url-$name")" "$scratch/chromium-$name.sh"
}

# on_both COMMAND... : the command for A, then for B, with {} standing for the PC.
on_both() {
  local name
  for name in a b; do "${@//\{\}/$name}" || return 1; done
}
not() { ! "$@"; }
shows_none() { page texts "$1" "$2" && [[ -z "$page_value" ]] || { page_error="it shows: $page_value"; return 1; }; }
no_alert() { shows_none "$1" ".alert:not(.paused)"; }
# A's click on connect may lose the race to B's own dial in step 6; that refusal is the only problem allowed.
page_clean() {
  page problems "$1" || return 1
  if [[ "$1" == a && -n "${connect_clicked:-}" ]]; then
    page_value="$(grep -v 'status of 400 .*/invoke/connect_pc' <<<"$page_value" || true)"
  fi
  [[ -z "$page_value" ]] || { page_error="$page_value"; return 1; }
}
names_each_other() { page_text_is a .pairing-peer "PC B" && page_text_is b .pairing-peer "PC A"; }
page_text_is() { page text "$1" "$2" && [[ "$page_value" == "$3" ]]; }
# The user compares the two codes: six digits shown as two groups of three, equal on both.
same_code() {
  local code_a code_b
  page text a .pairing-code && code_a="$page_value"
  page text b .pairing-code && code_b="$page_value"
  [[ "$code_a" =~ ^[0-9]{3}\ [0-9]{3}$ && "$code_a" == "$code_b" ]] ||
    { page_error="codes '$code_a' and '$code_b'"; return 1; }
}

trusts_file() { [[ -s "$(wine_data_folder "$1")/trusted-peer-v1.json" ]]; }

declare -A computer=([a]="PC A" [b]="PC B")
start_both() {
  local name
  for name in a b; do start_wine_copy "$name" "${computer[$name]}" || give_up "PC ${name^^} opened no page"; done
  expect "A's program runs in A's Wine virtual desktop" shows_virtual_desktop a
}

# connected PC PEER: the page shows the connection to PEER and trusts it.
shows_connected() {
  page has "$1" ".peer.connected" "${computer[$2]}" &&
    page_text_is "$1" ".peer.connected .peer-state" "$connected_text" &&
    page has "$1" ".trusted span" "$trusted_text: ${computer[$2]}" &&
    page has "$1" ".connection-state" "$connected_text" &&
    no_alert "$1"
}

# The user on A connects to B, both compare the code and allow.
pair_through_pages() {
  expect "A lists B nearby and connects to it" page click a ".peer:has-text('PC B') button"
  answer_codes
}

answer_codes() {
  expect "both pages ask to compare the code" on_both page has {} ".pairing h3" "@compareCode"
  expect "each page names the other PC" names_each_other
  expect "both pages show the same six-digit code" same_code
  expect "A allows" page click a ".pairing-actions button.primary"
  expect "A waits for B or is connected" page has a ".waiting, .peer.connected" ""
  expect "B allows" page click b ".pairing-actions button.primary"
  expect "A shows B connected and trusted, with no warning" shows_connected a b
  expect "B shows A connected and trusted, with no warning" shows_connected b a
}

# --- the other programs of each PC (desk_helper.exe) ---
helper="$build/tests/scripts/desk_helper.exe"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# on_pc PC OUT ARGUMENTS... : runs the helper on that PC in the background, its
# output in OUT; helper_pid is its PID.
on_pc() {
  local name="$1" out="$2"; shift 2
  : >"$out"
  spawn_in_copy_ns "$name" "$out" "$scratch/helper-$name.err" env WINEPREFIX="${copy_prefix[$name]}" \
    DISPLAY="${copy_display[$name]}" wine "$(windows_path "$helper")" "$@"
  helper_pid=$spawned_pid
}
# Waits for a background helper to print LINE, or to end.
helper_says() {  # OUT LINE PID
  local i
  for i in $(seq 300); do
    grep -q "^$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
helper_done() {  # PID : its exit status, the helper's error shown on failure
  wait "$1" && return 0
  page_error="$(tail -n 5 "$scratch"/helper-*.err 2>/dev/null)"
  return 1
}
field() { tr -d '\r' <"$1" | awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' | tail -n 1; }

# --- step 2: the sharing switches ---
switched_on() {  # PC SIDE
  page click "$1" "[data-side=\"$2\"]" &&
    page has "$1" "[data-side=\"$2\"][aria-pressed=\"true\"]" "" &&
    page switch "$1" "#input-switch" "@disableInput" &&
    { ! clipboard_in_run || page switch "$1" "#clipboard-switch" "@disableClipboard"; } &&
    no_alert "$1"
}
in_run() { [[ " ${steps_run[*]} " == *" $1 "* ]]; }
clipboard_in_run() { [[ " ${steps_run[*]} " == *" 4 "* || " ${steps_run[*]} " == *" 5 "* ]]; }

# --- step 3: input through the screen edge ---
# A hook observer on each PC logs what arrives there (and A's cue windows);
# a helper on A injects as a mouse and keyboard would, with extra info of its own.
own_extra=7001
declare -A observer_pid
observer_up() {  # PC
  rm -f "$scratch/stop-$1"
  on_pc "$1" "$scratch/observer-$1.out" observe "$(windows_path "$scratch/seen-$1.log")" \
    "$(windows_path "$scratch/stop-$1")" BrindlemarchPlainWindow
  observer_pid[$1]=$helper_pid
  local i
  for i in $(seq 300); do grep -qs ready "$scratch/seen-$1.log" && return 0; sleep 0.1; done
  return 1
}
observer_down() {
  touch "$scratch/stop-$1"
  [[ -n "${observer_pid[$1]:-}" ]] && wait "${observer_pid[$1]}" 2>/dev/null
  observer_pid[$1]=""
}
observers_down() { local name; for name in "${!observer_pid[@]}"; do observer_down "$name"; done; }
mark() { seen_from[$1]=$(($(wc -l <"$scratch/seen-$1.log") + 1)); }
declare -A seen_from
# What PC's observer logged since its mark.
seen_since() { tail -n "+${seen_from[$1]}" "$scratch/seen-$1.log"; }
# waits until an awk condition holds for a line logged on PC since its mark
arrives() {  # PC AWK-CONDITION
  local i
  for i in $(seq 100); do
    seen_since "$1" | awk "$2 { found = 1 } END { exit !found }" && return 0
    sleep 0.1
  done
  page_error="PC ${1^^} logged: $(seen_since "$1" | tail -n 5 | tr '\n' ';')"
  return 1
}
# Types on A's real keyboard and mouse: X input into A's Wine desktop.
type_on_a() {  # XDOTOOL-COMMAND...
  local window
  window=$(DISPLAY="${copy_display[a]}" xdotool search --name "Wine desktop" 2>/dev/null | head -n 1)
  [[ -n "$window" ]] || { page_error="no Wine desktop window on A's display"; return 1; }
  DISPLAY="${copy_display[a]}" xdotool windowfocus --sync "$window" sleep 0.3 "$@"
}
inject_on_a() { on_pc a "$scratch/sent" inject "$own_extra" "$@" && helper_done "$helper_pid"; }
strokes() {  # COUNT STEP [PAUSE-MS]
  local i
  for ((i = 0; i < $1; i++)); do printf '%s wait%s ' "$2" "${3:-10}"; done
}

# The cursor leaves A through its right edge at a third of its height; the
# steps given then follow in the same helper.
crosses_to_b() {  # STEP...
  mark a; mark b
  # shellcheck disable=SC2046  # one argument per stroke
  inject_on_a at1000,266 $(strokes 40 move20,0) "$@" &&
    arrives b '$2 == "M" && $3 == 512 && $4 <= 5'
}
enters_at_height() {
  seen_since b | awk '$2 == "M" && $3 == 512 { y = $5; exit } END { exit !(y >= 256 && y <= 276) }'
}
cue_flashed() { seen_since a | awk '$2 == "W" && $3 > 0 { found = 1 } END { exit !found }'; }
control_is_back() {  # a move on A moves A's own cursor again
  inject_on_a move-50,0 && awk '$1 == "cursor" { exit !($2 < 1270) }' "$scratch/sent"
}
# Nothing arrives on B and A keeps its cursor.
stays_on_a() {
  observer_up b || return 1
  mark b
  # shellcheck disable=SC2046
  inject_on_a at1000,266 $(strokes 40 move20,0) || return 1
  sleep 1
  observer_down b
  if seen_since b | grep -q ' M '; then page_error="B saw: $(seen_since b | head -n 3 | tr '\n' ';')"; return 1; fi
  control_is_back
}
nothing_held() {
  local name
  for name in a b; do
    on_pc "$name" "$scratch/held-$name" held && helper_done "$helper_pid" &&
      [[ "$(tr -d '\r' <"$scratch/held-$name")" == held ]] ||
      { page_error="PC ${name^^}: $(cat "$scratch/held-$name")"; return 1; }
  done
}
# Crossing latency: 200 moves on A, 20 ms apart, each paired with the first
# move B's hooks saw after it; a move the capture merged with the next one
# (it sends at most one per short interval) is left out.
move_latency() {
  mark b
  # shellcheck disable=SC2046
  inject_on_a $(strokes 200 move2,0 20) || return 1
  sleep 1
  latency_line="$(awk 'NR == FNR { if ($1 == "sent") sent[++n] = $2; next }
    $2 == "M" && $3 == 512 { seen[++m] = $1 }
    END {
      j = 1
      for (i = 1; i <= n; i++) {
        while (j <= m && seen[j] < sent[i]) j++
        if (j > m) break
        if (i < n && seen[j] >= sent[i + 1]) continue
        print seen[j] - sent[i]; j++
      }
    }' "$scratch/sent" <(seen_since b) | sort -n | awk '{ d[++k] = $1 }
    END {
      if (k < 100) { print "only " k " of 200 moves arrived by themselves"; exit 1 }
      p99 = int(k * 0.99) + 1; if (p99 > k) p99 = k
      printf "p50 %d ms, p99 %d ms over %d moves", d[int(k * 0.5) + 1], d[p99], k
    }')" || { page_error="$latency_line"; return 1; }
}

# --- step 4: clipboard text ---
# A text of about 100 KB with letters of several scripts, emoji and line ends.
make_text() {  # FILE SEED
  python3 - "$1" "$2" <<'PY'
import random, sys
pieces = ["Grüße ", "naïve ", "日本語の文 ", "Ελληνικά ", "русский ", "😀🎉 ", "שלום ", "\r\n", "plain words "]
rng = random.Random(int(sys.argv[2]))
text, size = [], 0
while size < 100 * 1024:
    piece = rng.choice(pieces)
    text.append(piece)
    size += len(piece.encode())
open(sys.argv[1], "w", encoding="utf-8", newline="").write("".join(text))
PY
}

text_crosses() {  # FROM TO FILE : sets text_ms
  local waiter
  on_pc "$2" "$scratch/seen" wait-text "$(windows_path "$3")" 30000; waiter=$helper_pid
  helper_says "$scratch/seen" waiting "$waiter" || { helper_done "$waiter"; return 1; }
  on_pc "$1" "$scratch/put" put-text "$(windows_path "$3")"
  helper_done "$helper_pid" && helper_done "$waiter" || return 1
  text_ms=$(($(field "$scratch/seen" seen) - $(field "$scratch/put" put)))
}

# --- step 5: files ---
# The user copies FOLDER on A; a program on B reads the virtual files while
# their bytes still arrive. Sets files_line to the reader's figures.
files_cross() {  # FOLDER
  local reader
  on_pc b "$scratch/read" read-files "$(windows_path "$(dirname "$1")")" 180000; reader=$helper_pid
  helper_says "$scratch/read" waiting "$reader" || { helper_done "$reader"; return 1; }
  on_pc a "$scratch/put" put-files "$(windows_path "$1")"
  helper_done "$helper_pid" && helper_done "$reader" || return 1
  files_line="$(tail -n 1 "$scratch/read" | tr -d '\r')"
}

figure() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
report=()

# --- the steps of the story ---
declare -A step_title=(
  [1]="discovery and pairing"
  [2]="sharing switched on in the pages"
  [3]="input through the screen edge"
  [4]="clipboard text both ways"
  [5]="files"
  [6]="pause, resume, forget and a new code"
  [7]="both restart and reconnect without a code"
)

step_1() {  # discovery and pairing
  expect "A's page opens from the address the program handed out" open_page a
  expect "B's page opens from the address the program handed out" open_page b
  since=$(date +%s.%N)
  expect "A shows B nearby" page has a ".peer .name" "PC B"
  expect "B shows A nearby" page has b ".peer .name" "PC A"
  report+=("discover: $(figure "$since") s from both pages open to both listing the other")
  expect "neither page shows a warning" on_both no_alert {}
  since=$(date +%s.%N)
  pair_through_pages
  report+=("pair: $(figure "$since") s from the click on connect to both connected (two users clicking at once)")
  expect "both PCs keep the other as trusted" on_both trusts_file {}

}

step_2() {  # sharing switched on in the pages
  expect "A shares its input to the right$(clipboard_in_run && echo " and its clipboard")" switched_on a right
  expect "B shares its input to the left$(clipboard_in_run && echo " and its clipboard")" switched_on b left

}

step_3() {  # input through the screen edge
  expect "an observer of the input runs on each PC" on_both observer_up {}
  expect "moving the mouse on A through its right edge brings the cursor to B" crosses_to_b
  expect "B's cursor enters at its left edge at the matching height" enters_at_height
  expect "A's cue windows flashed" cue_flashed
  expect "moves on A go on arriving on B" move_latency
  report+=("crossing latency, A's injected move to B's hook: $latency_line")
  # Wine's X pointer lags the injected moves, so the first real click on A
  # carries a jump of the cursor to the left with it; B's cursor is taken far
  # to the right first so that the jump stays on B.
  # shellcheck disable=SC2046
  expect "moving on along B" inject_on_a $(strokes 15 move30,0)
  mark b
  expect "a key, a wheel step and a click on A" type_on_a key --delay 50 a click 4 click 1
  expect "the key arrives on B" arrives b '$2 == "K" && $3 == 257 && $5 == 30'
  expect "the wheel step arrives on B" arrives b '$2 == "M" && $3 == 522 && $6 == 120'
  expect "the click arrives on B" arrives b '$2 == "M" && $3 == 514'
  # shellcheck disable=SC2046
  expect "moving back through B's left edge" inject_on_a $(strokes 60 move-20,0)
  expect "returns control to A" control_is_back
  expect "moving through A's right edge again brings the cursor to B" crosses_to_b
  expect "Ctrl+Alt+Shift+Esc typed on A" type_on_a key --delay 80 ctrl+alt+shift+Escape
  expect "returns control to A too" control_is_back
  expect "nothing stays held on either PC" nothing_held
  expect "neither page shows a warning after the input" on_both no_alert {}
  on_both observer_down {}
}

step_4() {  # clipboard text both ways
  make_text "$scratch/text-a.txt" 1
  make_text "$scratch/text-b.txt" 2
  expect "a 100 KB text copied on A is on B's clipboard" text_crosses a b "$scratch/text-a.txt"
  report+=("text: $text_ms ms from A's clipboard to B's ($(wc -c <"$scratch/text-a.txt") bytes of UTF-8)")
  expect "a 100 KB text copied on B is on A's clipboard" text_crosses b a "$scratch/text-b.txt"
  report+=("text: $text_ms ms from B's clipboard to A's")
  expect "neither page shows a warning after the texts" on_both no_alert {}

}

step_5() {  # files
  make_tree "$scratch/tree" 50
  expect "a folder tree copied on A reads on B, byte for byte, while it arrives" files_cross "$scratch/tree"
  bytes=$(awk '{ print $6 }' <<<"$files_line") ms=$(awk '{ print $8 }' <<<"$files_line")
  report+=("files: $(awk -v b="$bytes" -v m="$ms" 'BEGIN { printf "%.1f", b / 1048576 / (m / 1000) }') MiB/s ($bytes bytes in $ms ms, read on B through OLE as they arrived)")
  expect "every entry of the tree was listed" test "$(awk '{ print $2 }' <<<"$files_line")" = "$(find "$scratch/tree" | wc -l)"
  make_tree "$scratch/second" 1
  expect "a second copy right after works too" files_cross "$scratch/second"
  expect "neither page shows a warning after the files" on_both no_alert {}

}

step_6() {  # pause, resume, forget and a new code
  expect "B's page pauses" page click b .pause
  expect "B's page says connections are paused" page has b ".alert.paused" "@pausedHelp"
  expect "B's button offers to resume" page has b .pause "@resume"
  if in_run 3; then
    expect "while B is paused, moving through A's right edge leaves the cursor on A" stays_on_a
  fi
  expect "B's page resumes" page click b .pause
  expect "B's paused line goes away" page gone b ".alert.paused"
  expect "B's button offers to pause again" page has b .pause "@pause"
  expect "A's page asks before forgetting B" page confirm a yes
  expect "A's page forgets B" page click a ".trusted button"
  expect "A shows no trusted PC" page gone a ".trusted"
  expect "A's connection to B ends" page has a ".connection-state" "@disconnected"
  expect "B's page shows the connection ended" page has b ".connection-state" "@disconnected"
  expect "A no longer keeps B as trusted" not trusts_file a
  # B still trusts A; when B is the side that dials, it dials again by itself
  # and the code is asked for without a click.
  expect "A shows B nearby or asks for a code" page has a ".peer:not(.connected) .name, .pairing-peer" "PC B"
  # B still trusts A and may dial again by itself at any moment, even while A's user clicks connect.
  page texts a .pairing-code
  if [[ -z "$page_value" ]] && page click a ".peer:has-text('PC B') button"; then
    connect_clicked=1
    echo "ok: A lists B nearby and connects to it"
  else
    expect "B dialled again by itself and A asks for the code" page has a ".pairing-peer" "PC B"
  fi
  answer_codes

}

step_7() {  # both restart and reconnect without a code
  page close a; page close b
  stop_wine_copy a; stop_wine_copy b
  wine_boot_all a b || give_up "the Wine prefixes could not be started again"
  start_both
  expect "A's page opens again" open_page a
  expect "B's page opens again" open_page b
  since=$(date +%s.%N)
  expect "A reconnects to B by itself" shows_connected a b
  expect "B reconnects to A by itself" shows_connected b a
  report+=("reconnect: $(figure "$since") s from both pages open after the restart to both connected")
  expect "no code was asked for" on_both shows_none {} .pairing-code
  expect "neither page logged an error" on_both page_clean {}
}

# --- the run ---
# BRM_TWO_PCS_STEPS may choose fewer steps (1 is always needed first); those
# left out are named in the report.
steps_run=(${BRM_TWO_PCS_STEPS:-1 2 3 4 5 6 7})
netns_pair a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
on_cleanup stop_wine_all
on_cleanup observers_down
for name in a b; do
  wine_machine_up "$name" || { echo "FAILED: no X display for PC ${name^^}"; exit 1; }
  make_browser "$name"
done
start_pages
wine_boot_all a b || give_up "the Wine prefixes could not be started"
for name in a b; do rm -rf "$(wine_data_folder "$name")"; done
# A's programs run in a Wine virtual desktop filling its display: only there
# does real X input (the click, wheel and keys typed with xdotool) reach
# low-level hooks, and only there does A have a foreground window, without
# which Wine hands the program no raw mouse input and the edge does nothing.
wine_virtual_desktop a 1280x800 || give_up "A's Wine virtual desktop could not be set up"
start_both
page say - connected && connected_text="$page_value"
page say - trusted && trusted_text="$page_value"

for n in "${steps_run[@]}"; do
  step "$n: ${step_title[$n]}"
  "step_$n"
done

echo "== report"
for line in "${report[@]}"; do echo "  $line"; done
echo "  the whole run: $(figure "$run_since") s"
for n in 1 2 3 4 5 6 7; do
  [[ " ${steps_run[*]} " == *" $n "* ]] || echo "  left out of this run: step $n (${step_title[$n]})"
done
echo "all steps run passed"
