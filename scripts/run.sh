#!/usr/bin/env bash
# Builds brindlemarch.exe and starts it under Wine (inside Xvfb when there is no display).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brindlemarch
source scripts/wine-session.sh
wine_session_begin "$root"
set +e
wine build/windows/brindlemarch.exe
status=$?
set -e
wine_session_end
exit $status
