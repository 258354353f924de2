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
source "$here/wine_pcs_support.sh"

netns_lan a b || { echo "FAILED: the namespaces could not be set up"; exit 1; }
on_cleanup stop_wine_all
for name in a b; do
  wine_machine_up "$name" || { echo "FAILED: no X display for copy $name"; exit 1; }
  make_browser "$name"
done
wine_boot_all a b || { echo "FAILED: the Wine prefixes could not be started"; exit 1; }
for name in a b; do rm -rf "$(wine_data_folder "$name")"; done

start_wine_copy a "PC A" || exit 1
start_wine_copy b "PC B" || exit 1
require_operations a

stop_on_failure=1
check_mutual_discovery a b "PC B" 30
check_pairing a b "PC A"
dialling_side a b

stop_wine_copy a; stop_wine_copy b
wine_boot_all a b || { echo "FAILED: the Wine prefixes could not be restarted"; exit 1; }
start_wine_copy a "PC A" || exit 1
start_wine_copy b "PC B" || exit 1
check_reconnected a b 30
check_forget_and_pair_again
check_denials
check_leaves stop_wine_copy
finish
