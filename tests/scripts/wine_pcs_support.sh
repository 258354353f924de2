# Shared by the two-PC tests under Wine: each copy NAME gets a Wine prefix
# under $work, an Xvfb display started inside its namespace and one
# wineserver. Source program_support.sh and netns_support.sh first, and set
# $work and $program.
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

declare -A copy_prefix copy_display xvfb_pid wine_started
display_free() { [[ ! -e /tmp/.X11-unix/X$1 && ! -e /tmp/.X$1-lock ]]; }

# in_wine NAME command... : runs inside NAME's namespace with its prefix and display.
in_wine() {
  local name="$1"; shift
  in_copy_ns "$name" env WINEPREFIX="${copy_prefix[$name]}" DISPLAY="${copy_display[$name]}" "$@"
}

stop_wine_all() {
  local name
  for name in "${!wine_started[@]}"; do
    WINEPREFIX="${copy_prefix[$name]}" wineserver -k 2>/dev/null || true
  done
  for name in "${!xvfb_pid[@]}"; do stop_pid "${xvfb_pid[$name]}"; done
}

# A display and a prefix folder for copy NAME; its display runs inside its namespace.
wine_machine_up() {
  local name="$1" n i
  copy_prefix[$name]="$work/prefix-$name"
  mkdir -p "${copy_prefix[$name]}"
  for n in $(seq 141 199); do
    display_free "$n" || continue
    spawn_in_copy_ns "$name" /dev/null /dev/null Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp
    for i in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$n ]] && break
      kill -0 "$spawned_pid" 2>/dev/null || break
      sleep 0.1
    done
    # Another run may have taken the same number in between: the display is
    # this run's only when its lock names this run's server.
    if kill -0 "$spawned_pid" 2>/dev/null && [[ "$(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null)" == "$spawned_pid" ]]; then
      xvfb_pid[$name]="$spawned_pid"
      copy_display[$name]=":$n"
      wine_started[$name]=1
      return 0
    fi
    stop_pid "$spawned_pid"
  done
  echo "no free X display for copy $name"
  return 1
}

# One wineserver for the prefix, started before anything else runs in it, and
# Wine's background services (created on the first run, about 10 s).
wine_boot() {
  local name="$1"
  in_wine "$name" wineserver -p || return 1
  if [[ -f "${copy_prefix[$name]}/system.reg" ]]; then
    in_wine "$name" wineboot </dev/null >/dev/null 2>&1
  else
    in_wine "$name" wineboot -i </dev/null >/dev/null 2>&1
  fi
  # Wine hands http URLs to winebrowser, which runs the first program of this list.
  in_wine "$name" wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers \
    /d "$scratch/browser-$name.sh" /f >/dev/null 2>&1
}

# wine_virtual_desktop NAME WxH : NAME's programs run in a Wine virtual
# desktop of that size. Wine reads the setting only when it makes the desktop,
# and booting a new prefix may leave the desktop it made without the setting
# running for the next programs (they then had no virtual desktop, no
# foreground window and so no raw input), so the prefix's wineserver starts
# over with the setting in place.
wine_virtual_desktop() {
  local name="$1"
  in_wine "$name" wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
    in_wine "$name" wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$2" /f >/dev/null 2>&1 ||
    return 1
  WINEPREFIX="${copy_prefix[$name]}" wineserver -k 2>/dev/null
  WINEPREFIX="${copy_prefix[$name]}" wineserver -w 2>/dev/null
  wine_boot "$name"
}

# Waits until NAME's display shows its Wine virtual desktop.
shows_virtual_desktop() {
  local i
  for i in $(seq 300); do
    DISPLAY="${copy_display[$1]}" xdotool search --name "Wine desktop" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

wine_data_folder() {
  local users
  users="$(in_wine "$1" winepath -u 'C:\users' 2>/dev/null)"
  echo "$users/$(id -un)/AppData/Roaming/com.zephyrgrain.brindlemarch"
}

# spawn_wine_copy NAME COMPUTER : starts the program as copy NAME; copy_pid[NAME] is its PID.
spawn_wine_copy() {
  local name="$1" computer="$2" exe
  exe="$(in_wine "$name" winepath -w "$program" 2>/dev/null)"
  rm -f "$scratch/url-$name"
  spawn_in_copy_ns "$name" "$scratch/$name.out" "$scratch/$name.err" env WINEPREFIX="${copy_prefix[$name]}" \
    DISPLAY="${copy_display[$name]}" wine cmd /c "set COMPUTERNAME=$computer&& $exe"
  copy_pid[$name]="$spawned_pid"
}

# Waits for the page of copy NAME started by spawn_wine_copy.
attach_wine_copy() {
  copy_attach "$1" "${copy_pid[$1]}" || { echo "copy $1 opened no page:"; cat "$scratch/$1.err"; return 1; }
}

start_wine_copy() { spawn_wine_copy "$1" "$2" && attach_wine_copy "$1"; }

# Stopping the prefix's wineserver ends the copy and everything else in it.
stop_wine_copy() {
  WINEPREFIX="${copy_prefix[$1]}" wineserver -k 2>/dev/null || true
  stop_copy "$1"
}

# Boots the prefixes of the given copies side by side.
wine_boot_all() {
  local name pids=() pid status=0
  for name in "$@"; do wine_boot "$name" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return "$status"
}
