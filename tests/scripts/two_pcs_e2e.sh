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
page_clean() { page problems "$1" && [[ -z "$page_value" ]] || { page_error="${page_error:-$page_value}"; return 1; }; }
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
  expect "both pages ask to compare the code" on_both page has {} ".pairing h3" "@compareCode"
  expect "each page names the other PC" names_each_other
  expect "both pages show the same six-digit code" same_code
  expect "A allows" page click a ".pairing-actions button.primary"
  expect "A waits for B or is connected" page has a ".waiting, .peer.connected" ""
  expect "B allows" page click b ".pairing-actions button.primary"
  expect "A shows B connected and trusted, with no warning" shows_connected a b
  expect "B shows A connected and trusted, with no warning" shows_connected b a
}

figure() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
report=()

# --- the run ---
netns_pair a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
on_cleanup stop_wine_all
for name in a b; do wine_machine_up "$name"; make_browser "$name"; done
start_pages
wine_boot_all a b || give_up "the Wine prefixes could not be started"
for name in a b; do rm -rf "$(wine_data_folder "$name")"; done
start_both
page say - connected && connected_text="$page_value"
page say - trusted && trusted_text="$page_value"

step "1: discovery and pairing"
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

step "6: pause, resume, forget and a new code"
expect "B's page pauses" page click b .pause
expect "B's page says connections are paused" page has b ".alert.paused" "@pausedHelp"
expect "B's button offers to resume" page has b .pause "@resume"
expect "B's page resumes" page click b .pause
expect "B's paused line goes away" page gone b ".alert.paused"
expect "B's button offers to pause again" page has b .pause "@pause"
expect "A's page asks before forgetting B" page confirm a yes
expect "A's page forgets B" page click a ".trusted button"
expect "A shows no trusted PC" page gone a ".trusted"
expect "A's connection to B ends and B is nearby again" page has a ".peer:not(.connected) .name" "PC B"
expect "B's page shows the connection ended" page has b ".connection-state" "@disconnected"
expect "A no longer keeps B as trusted" not trusts_file a
pair_through_pages

step "7: both restart and reconnect without a code"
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

echo "== report"
for line in "${report[@]}"; do echo "  $line"; done
echo "  the whole run: $(figure "$run_since") s"
echo "all steps passed"
