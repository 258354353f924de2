#!/usr/bin/env bash
# Builds brindlemarch.exe, starts it under Wine (inside Xvfb when there is no
# display) and shows its page: in Chromium when there is a display and
# Chromium is installed, else as an address printed here for the user to open.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
if [[ ! -e build/windows/brindlemarch.exe ]]; then
  echo "First build of brindlemarch.exe: MinGW-w64 compiles the whole program, which takes about"
  echo "eight minutes on a fresh machine. Later runs rebuild only what changed."
fi
cmake --preset windows >/dev/null
cmake --build --preset windows --target brindlemarch

# Decided before the Wine session, which makes a display of its own when there is none.
user_display="${DISPLAY:-}"
browser=""
if [[ -n "$user_display" ]]; then
  for candidate in chromium chromium-browser google-chrome; do
    if command -v "$candidate" >/dev/null; then
      browser="$(command -v "$candidate")"
      break
    fi
  done
fi
# Chromium refuses to run as root with its sandbox; anyone else keeps it.
sandbox=""
((EUID == 0)) && sandbox="--no-sandbox"

# Wine hands the page's address to the first program of its browser list: a
# small script of ours. The address carries the page's secret, so it goes
# only to the browser or, through a pipe, to this terminal; never to a file.
show="$(mktemp -d)"
mkfifo -m 600 "$show/addresses"
cat >"$show/open-page.sh" <<SCRIPT
#!/bin/sh
if [ -n "$browser" ]; then
  DISPLAY="$user_display" setsid "$browser" $sandbox --app="\$1" </dev/null >/dev/null 2>&1 &
  exit 0
fi
exec timeout 10 sh -c 'printf "%s\\n" "\$1" >"\$2"' sh "\$1" "$show/addresses"
SCRIPT
chmod 700 "$show/open-page.sh"

# The program keeps its identity and pairings in a prefix of its own, kept across runs. The test
# command's prefix is no place for them: a crash of Wine's server under the tests can leave it
# unable to open the keys it protected.
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/program-prefix}"
source scripts/wine-session.sh
wine_session_begin "$root"
printer=""
finish() {
  # Every step runs, whatever the one before it returned.
  set +e
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1
  if [[ -n "$printer" ]]; then
    kill "$printer" 2>/dev/null
    wait "$printer" 2>/dev/null
  fi
  rm -rf "$show"
  wine_session_end
}
trap finish EXIT
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$show/open-page.sh" /f >/dev/null

if [[ -n "$browser" ]]; then
  echo "Brindlemarch's page opens in $(basename "$browser"); the tray icon's menu opens it again and ends the program."
else
  echo "No display with Chromium here: Brindlemarch's page address appears below whenever the program opens it."
  (
    set +e
    while :; do
      if IFS= read -r address <"$show/addresses"; then
        printf '\nOpen this address in a browser on this machine to see Brindlemarch:\n  %s\n\n' "$address"
      fi
    done
  ) &
  printer=$!
fi

set +e
wine build/windows/brindlemarch.exe
status=$?
set -e
exit $status
