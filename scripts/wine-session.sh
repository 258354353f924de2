# Sourced by the test and run scripts: a Wine prefix for this build, one
# wineserver kept alive for the whole session, and an X display (Xvfb when
# there is none). wine_session_end stops exactly what wine_session_begin started.

wine_session_begin() {
  local root="$1"
  export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
  export WINEARCH=win64
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installer prompts: the program needs neither.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  BRM_XVFB_PID=""
  if [[ -z "${DISPLAY:-}" ]]; then
    local n
    for n in $(seq 90 140); do
      [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
      Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
      BRM_XVFB_PID=$!
      export DISPLAY=":$n"
      break
    done
    local i
    for i in $(seq 50); do [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break; sleep 0.1; done
  fi
  mkdir -p "$WINEPREFIX"
  # One server for the whole session, started before anything else runs in
  # the prefix (a second -p would find the server wineboot left behind).
  wineserver -p
  # Create the prefix once and start Wine's background services now, with
  # their output on /dev/null: started by the first test instead, they would
  # hold its output pipe open.
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot -i </dev/null >/dev/null 2>&1 || true
  else
    wineboot </dev/null >/dev/null 2>&1 || true
  fi
  trap wine_session_end EXIT
}

wine_session_end() {
  if [[ -n "${WINEPREFIX:-}" ]]; then
    WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  fi
  if [[ -n "${BRM_XVFB_PID:-}" ]]; then
    kill "$BRM_XVFB_PID" 2>/dev/null || true
    BRM_XVFB_PID=""
    # A session begun after this one starts its own display.
    unset DISPLAY
  fi
}
