#!/usr/bin/env bash
# Runs every test: the host build with AddressSanitizer and UBSan, then under ThreadSanitizer, the
# Windows build under Wine, and the page's browser tests. Installs whatever is missing first.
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

echo "== host build (ThreadSanitizer), the test programs whose code runs on threads"
cmake --preset host-tsan >/dev/null
cmake --build --preset host-tsan
echo "== host tests under ThreadSanitizer (any report fails the run)"
offline ctest --preset host-tsan || failed+=(tsan)

echo "== fuzz targets, a few seconds each on their seeds (clang, AddressSanitizer, UBSan)"
bash scripts/fuzz.sh 4 || failed+=(fuzz)

echo "== Windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== Windows tests (Wine)"
# Wine's own server crashes now and then under load: the tests that run at that moment print
# "wineserver crashed", and a prefix that went through such a crash can no longer read the keys it
# protected (the program then cannot start: "encrypted session failed"). Only a failure that shows
# this gets one more run in a new prefix; a failure without it is the program's and fails at once.
# Either way ctest has already printed the first run's failures whole.
wine_crashed='wineserver crashed|could not start: encrypted session failed'
# shellcheck disable=SC2016  # expanded by the inner shell
offline bash -c 'source scripts/wine-session.sh
  wine_session_begin "$1"
  ctest --preset windows; status=$?
  wine_session_end
  if ((status != 0)); then
    if ! grep -Eq "$2" build/windows/Testing/Temporary/LastTest.log; then
      echo "== Windows tests failed without a crash of Wine: no second run"
      exit $status
    fi
    echo "== Wine crashed under the tests: the ones that failed, once more in a new Wine prefix"
    export WINEPREFIX="$1/build/windows/wineprefix-again"
    rm -rf "$WINEPREFIX"
    wine_session_begin "$1"
    ctest --preset windows --rerun-failed; status=$?
    wine_session_end
  fi
  exit $status' wine-tests "$root" "$wine_crashed" || failed+=(windows)

if [[ -x tests/page/run.sh ]]; then
  echo "== page tests (Chromium)"
  bash tests/page/run.sh || failed+=(page)
fi

# The runs on several PCs stand on Wine's server like the Windows tests: only a failed run that
# shows Wine's crash gets one more try in new prefixes. A skip as root is a failure: the runs need
# nothing that root lacks here.
# pcs_run NAME SCRIPT ARGUMENT... : runs the script with its arguments and a work folder,
# build/windows/NAME-first (then -again), its output also kept in build/windows/NAME-first.log.
pcs_run() {
  local name="$1" try status
  shift
  rm -rf "build/windows/$name-first" "build/windows/$name-again"
  for try in first again; do
    offline bash "$@" "build/windows/$name-$try" 2>&1 | tee "build/windows/$name-$try.log"
    status="${PIPESTATUS[0]}"
    if [[ "$try" == again ]] || ((status == 0 || status == 77)) ||
      ! grep -Eqs "$wine_crashed" "build/windows/$name-$try.log" "build/windows/$name-$try"/last-failure/* \
        "build/windows/$name-$try"/*.err; then
      break
    fi
    echo "== Wine crashed under $name: once more in new prefixes"
  done
  if ((status == 77 && EUID == 0)); then echo "$name skipped as root"; status=1; fi
  ((status == 0 || status == 77))
}

echo "== two PCs end to end (Wine, Chromium; skipped without root)"
pcs_run two-pcs tests/scripts/two_pcs_e2e.sh build/windows || failed+=(two-pcs)

echo "== the tray's exit while a program reads the files still arriving (host build and Wine; skipped without root)"
pcs_run exit-while-pasting tests/scripts/exit_while_pasting.sh build/host-test/brindlemarch \
  build/host-test/tests/scripts/host_clipboard_tool build/windows || failed+=(exit-while-pasting)

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
