#!/usr/bin/env bash
# Runs a Windows test program under Wine; ctest uses it as the cross-compiling
# emulator. The prefix and display come from scripts/wine-session.sh.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
