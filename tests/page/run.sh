#!/usr/bin/env bash
# The page's browser tests: builds the host program they drive (the sanitizer build
# that the test command has already made, so that this adds no build of its own),
# installs the test driver when missing, and runs every *.test.mjs here with node's runner.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

cd "$root"
cmake --preset host-test >/dev/null
cmake --build --preset host-test --target brindlemarch -j3

cd "$here"
if [[ ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund
fi
rm -rf output
exec bash "$root/scripts/offline.sh" node --test --test-concurrency=1 --test-reporter=spec
