#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback, when this user may
# make one, so that the copies of the program a test starts can reach nothing but 127.0.0.1 and
# the namespaces the test makes itself. Elsewhere it runs the command as it is.
set -euo pipefail
if [[ ${BRM_OFFLINE:-} != 1 && $(id -u) == 0 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net -- env BRM_OFFLINE=1 bash -c 'ip link set lo up && exec "$@"' offline "$@"
fi
exec "$@"
