#!/usr/bin/env bash
# Runs the hot-key test inside a Wine virtual desktop (the only place where real X input reaches
# low-level hooks) and types Ctrl+Alt+Shift+Esc with xdotool once the test is ready.
# Needs the Wine session of the test command (WINEPREFIX, DISPLAY).
set -uo pipefail
exe="$1"
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)"; exit 1; }
folder=$(mktemp -d)
log="$folder/log"
desktop="brm-hot-key-$$"
BRM_HOT_KEY_FOLDER="$(winepath -w "$folder" 2>/dev/null)" \
  wine explorer "/desktop=$desktop,1024x768" "$(winepath -w "$exe")" --gtest_filter='HotKeyInDesktop.*' >"$log" 2>&1 &
pid=$!
for _ in $(seq 300); do [[ -e "$folder/ready" ]] && break; sleep 0.1; done
status=1
if [[ -e "$folder/ready" ]]; then
  window=$(xdotool search --name "$desktop" 2>/dev/null | head -n1)
  if [[ -n "$window" ]]; then
    xdotool mousemove --window "$window" 512 384 windowfocus --sync "$window" 2>/dev/null || true
  fi
  sleep 0.3
  xdotool key --delay 80 ctrl+alt+shift+Escape
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  grep -q '\[  PASSED  \] 1 test' "$log" && status=0
else
  echo "the test never became ready"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
cat "$log"
rm -rf "$folder"
exit $status
