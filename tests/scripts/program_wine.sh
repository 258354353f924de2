#!/usr/bin/env bash
# brindlemarch.exe under Wine: it starts, shows its tray icon, serves its page
# on loopback with every refusal of the channel, keeps one page window (the
# tray opens a new one only while no page is connected), keeps its secret to
# itself, ends with exit code 0 through the tray's exit item, and a start that
# cannot complete ends with exit code 101 and one line on standard error.
# Runs inside the Wine session of scripts/wine-session.sh.
set -uo pipefail
program="$1"
tray_poke="$2"
cue_peek="$3"
source "$(dirname "$0")/program_support.sh"
make_browser

# Wine hands http URLs to winebrowser, which runs the first program of this list.
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$scratch/browser.sh" /f >/dev/null 2>&1

appdata="$(winepath -u 'C:\users' 2>/dev/null)/$(id -un)/AppData/Roaming"
data_folder="$appdata/com.zephyrgrain.brindlemarch"
rm -rf "$data_folder"

wine "$program" >"$scratch/stdout" 2>"$scratch/stderr" &
program_pid=$!
url="$(wait_for_url)" || { echo "FAILED: the program opened no page"; cat "$scratch/stderr"; exit 1; }
check_page_channel "$url"

# The tray's items by menu index: open 0, pause 1, reconnect 2, settings 3,
# a separator, exit 5. With no page connected, "Open" opens the page window
# again and "Settings" opens it directly at the settings page.
token="$(cat "$scratch/token")"
urls_handed() { cat "$scratch/urls" 2>/dev/null | wc -l; }
# The browser runs apart from the program: give one a moment to be handed a URL.
settled_urls() { sleep 2; urls_handed; }
check "the start opened one page window" test "$(settled_urls)" = 1
check "tray window takes the open item" wine "$tray_poke" 1000
check "with no page connected the open item opens a window" test "$(settled_urls)" = 2
check "the open item hands the browser the page address" test "$(tail -n1 "$scratch/urls")" = "$url"
check "tray window takes the settings item" wine "$tray_poke" 1003
check "with no page connected the settings item opens one window" test "$(settled_urls)" = 3
check "that window starts at the settings page" test "$(tail -n1 "$scratch/urls")" = "$url&event=open-settings"

# A page is connected while its event stream is open: then the tray raises it
# and opens nothing, and "Settings" switches it to the settings page.
curl -sN -H "Authorization: Bearer $token" "${url%%/#*}/events" >"$scratch/events" 2>/dev/null &
events_pid=$!
sleep 1
check "tray window takes the open item twice" bash -c "wine '$tray_poke' 1000 && wine '$tray_poke' 1000"
check "tray window takes a double click on the icon" wine "$tray_poke" double-click
check "tray window takes the settings item" wine "$tray_poke" 1003
for i in $(seq 50); do grep -q '^event: open-settings' "$scratch/events" && break; sleep 0.1; done
check "the settings item sends open-settings to the connected page" grep -q '^event: open-settings' "$scratch/events"
check "with a page connected no second window opened" test "$(settled_urls)" = 3
stop_pid "$events_pid"

# "Pause or resume sharing" turns the runtime's pause over; "Reconnect" with no PC
# connected or trusted does nothing, and the program goes on answering.
paused() {
  curl -s -X POST -d '{}' -H "Authorization: Bearer $token" "${url%%/#*}/invoke/get_status" |
    grep -q "\"paused\":$1"
}
wait_paused() { for i in $(seq 50); do paused "$1" && return 0; sleep 0.1; done; return 1; }
check "tray window takes the pause item" wine "$tray_poke" 1001
check "the pause item pauses sharing" wait_paused true
check "tray window takes the pause item again" wine "$tray_poke" 1001
check "the pause item again resumes sharing" wait_paused false
check "tray window takes the reconnect item" wine "$tray_poke" 1002
check "after reconnect with nothing to reconnect the program still answers" paused false

# The edge cue's five layers exist hidden; the preview shows the glow at the middle of the side's edge
# (set_side made it "left" above), as another process sees it.
check "the program made its five hidden edge-cue layers" wine "$cue_peek" count
wine "$cue_peek" watch 0 >"$scratch/cue" 2>&1 &
peek_pid=$!
for i in $(seq 300); do grep -q watching "$scratch/cue" 2>/dev/null && break; sleep 0.1; done
body=$(curl -s -X POST -d '{}' -H "Authorization: Bearer $token" "${url%%/#*}/invoke/preview_edge_effect")
check "the preview answers null" test "$body" = "null"
wait "$peek_pid"
peek_status=$?
cat "$scratch/cue"
check "the preview shows a layer at the glow's rectangle" test "$peek_status" -eq 0

check "tray window takes the exit item" wine "$tray_poke" 1005
wait "$program_pid"
status=$?
program_pid=""
check "exit through the tray ends with exit code 0" test "$status" = 0
check_secret_kept "$data_folder" "$scratch/stdout" "$scratch/stderr"

identity="$data_folder/identity-v1.json"
check "the identity file was created" test -s "$identity"
printf 'not json' > "$identity"
wine "$program" >/dev/null 2>"$scratch/stderr2"
status=$?
check "broken identity file ends the start with 101" test "$status" = 101
check "the failed start is reported in one line" test "$(grep -c . "$scratch/stderr2")" = 1
check "the failed start says so" grep -q '^Brindlemarch could not start' "$scratch/stderr2"
rm -rf "$data_folder"
finish
