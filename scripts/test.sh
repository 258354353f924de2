#!/usr/bin/env bash
# Runs every test: the host build with sanitizers, the Windows build under Wine,
# and the page's browser tests. Installs whatever is missing first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh --browser

failed=()

# The tests start copies of the program, which look for each other on every private network they
# can see: they run where the only network is loopback, plus the namespaces the tests make.
offline() { bash scripts/offline.sh "$@"; }

echo "== host build (AddressSanitizer, UBSan)"
cmake --preset host-test >/dev/null
cmake --build --preset host-test
echo "== host tests"
offline ctest --preset host-test || failed+=(host)

echo "== fuzz targets, a few seconds each on their seeds (clang, AddressSanitizer, UBSan)"
bash scripts/fuzz.sh 4 || failed+=(fuzz)

echo "== Windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== Windows tests (Wine)"
# Wine's own server crashes now and then under load ("wineserver crashed"), taking the tests that
# run at that moment with it and leaving the prefix's protected keys unreadable: tests that failed
# get one more run in a new prefix, and a real failure fails both times.
# shellcheck disable=SC2016  # expanded by the inner shell
offline bash -c 'source scripts/wine-session.sh
  wine_session_begin "$1"
  ctest --preset windows; status=$?
  wine_session_end
  if ((status != 0)); then
    echo "== Windows tests that failed, once more in a new Wine prefix"
    export WINEPREFIX="$1/build/windows/wineprefix-again"
    rm -rf "$WINEPREFIX"
    wine_session_begin "$1"
    ctest --preset windows --rerun-failed; status=$?
    wine_session_end
  fi
  exit $status' wine-tests "$root" || failed+=(windows)

if [[ -x tests/page/run.sh ]]; then
  echo "== page tests (Chromium)"
  bash tests/page/run.sh || failed+=(page)
fi

echo "== two PCs end to end (Wine, Chromium; skipped without root)"
# Like the Windows tests, the run stands on Wine's server, which crashes now and then under load:
# a failed run gets one more try in new prefixes, and a real failure fails both times.
two_pcs() { offline bash tests/scripts/two_pcs_e2e.sh build/windows "build/windows/two-pcs-$1"; }
rm -rf build/windows/two-pcs-first build/windows/two-pcs-again
two_pcs first || { status=$?; ((status == 77)) || { echo "== two PCs end to end, once more"; two_pcs again; }; } ||
  failed+=(two-pcs)

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
