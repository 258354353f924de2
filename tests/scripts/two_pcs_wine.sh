#!/usr/bin/env bash
# Two PCs under Wine: brindlemarch.exe twice, each in a network namespace of
# its own with its own Wine prefix, wineserver and Xvfb display, driven only
# through the page channels: discovery, pairing with equal codes, allow on
# both, reconnecting after a restart of both without a code, forgetting,
# denying on either side, and the nearby list forgetting a stopped PC.
# Arguments: the program, and a folder that keeps the two prefixes between runs.
set -uo pipefail
program="$1"
work="$(realpath -m "$2")"
here="$(dirname "$0")"
source "$here/program_support.sh"
source "$here/netns_support.sh"
netns_require
mkdir -p "$work"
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
  for n in $(seq 141 199); do display_free "$n" && break; done
  spawn_in_copy_ns "$name" /dev/null /dev/null Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp
  xvfb_pid[$name]="$spawned_pid"
  copy_display[$name]=":$n"
  for i in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  wine_started[$name]=1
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

wine_data_folder() {
  local users
  users="$(in_wine "$1" winepath -u 'C:\users' 2>/dev/null)"
  echo "$users/$(id -un)/AppData/Roaming/com.zephyrgrain.brindlemarch"
}

start_wine_copy() {
  local name="$1" computer="$2" exe
  exe="$(in_wine "$name" winepath -w "$program" 2>/dev/null)"
  rm -f "$scratch/url-$name"
  spawn_in_copy_ns "$name" "$scratch/$name.out" "$scratch/$name.err" env WINEPREFIX="${copy_prefix[$name]}" \
    DISPLAY="${copy_display[$name]}" wine cmd /c "set COMPUTERNAME=$computer&& $exe"
  copy_attach "$name" "$spawned_pid" || { echo "copy $name opened no page:"; cat "$scratch/$name.err"; return 1; }
}

# Stopping the prefix's wineserver ends the copy and everything else in it.
stop_wine_copy() {
  WINEPREFIX="${copy_prefix[$1]}" wineserver -k 2>/dev/null || true
  stop_copy "$1"
}

netns_lan a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
on_cleanup stop_wine_all
for name in a b; do
  wine_machine_up "$name"
  make_browser "$name"
done
wine_boot a & boot_a=$!
wine_boot b & boot_b=$!
wait "$boot_a" && wait "$boot_b" || { echo "FAILED: the Wine prefixes could not be started"; exit 1; }
for name in a b; do rm -rf "$(wine_data_folder "$name")"; done

start_wine_copy a "PC A" || exit 1
start_wine_copy b "PC B" || exit 1
require_operations a

stop_on_failure=1
check_mutual_discovery a b "PC B" 30
check_pairing a b "PC A"
dialling_side a b

stop_wine_copy a; stop_wine_copy b
wine_boot a & boot_a=$!
wine_boot b & boot_b=$!
wait "$boot_a" && wait "$boot_b" || { echo "FAILED: the Wine prefixes could not be restarted"; exit 1; }
start_wine_copy a "PC A" || exit 1
start_wine_copy b "PC B" || exit 1
check_reconnected a b 30
check_forget_and_pair_again
check_denials
check_leaves stop_wine_copy
finish
