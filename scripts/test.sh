#!/usr/bin/env bash
# Runs every test: the host build with sanitizers, the Windows build under Wine,
# and the page's browser tests. Installs whatever is missing first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh --browser

failed=()

echo "== host build (AddressSanitizer, UBSan)"
cmake --preset host-test >/dev/null
cmake --build --preset host-test
ctest --preset host-test || failed+=(host)

echo "== Windows build, tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
source scripts/wine-session.sh
wine_session_begin "$root"
ctest --preset windows || failed+=(windows)
wine_session_end

if [[ -x tests/page/run.sh ]]; then
  echo "== page tests (Chromium)"
  bash tests/page/run.sh || failed+=(page)
fi

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
