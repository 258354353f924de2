#!/usr/bin/env bash
# The host build of the program: it starts, serves its page on loopback with
# every refusal of the channel, keeps its secret to itself, and a start that
# cannot complete ends with exit code 101 and one line on standard error.
set -uo pipefail
program="$1"
source "$(dirname "$0")/program_support.sh"
make_browser

data_home="$scratch/data"
mkdir -p "$data_home"
XDG_DATA_HOME="$data_home" BROWSER="$scratch/browser.sh" COMPUTERNAME="Test PC" \
  "$program" >"$scratch/stdout" 2>"$scratch/stderr" &
program_pid=$!
url="$(wait_for_url)" || { echo "FAILED: the program opened no page"; cat "$scratch/stderr"; exit 1; }
check_page_channel "$url"
check "the program ends on SIGTERM with code 0 and no sanitizer report" end_program "$program_pid" "$scratch/stderr"
program_pid=""
check_secret_kept "$data_home" "$scratch/stdout" "$scratch/stderr"

identity="$data_home/com.zephyrgrain.brindlemarch/identity-v1.json"
check "the identity file was created" test -s "$identity"

# A broken identity file is never replaced: the start fails instead.
printf 'not json' > "$identity"
XDG_DATA_HOME="$data_home" BROWSER="$scratch/browser.sh" "$program" >/dev/null 2>"$scratch/stderr3"
status=$?
check "broken identity file ends the start with 101" test "$status" = 101
check "broken identity file is reported in one line" test "$(wc -l < "$scratch/stderr3")" = 1
check "broken identity file is left as it was" test "$(cat "$identity")" = "not json"

# No data folder can be resolved: the setup hook fails.
env -u XDG_DATA_HOME -u HOME BROWSER="$scratch/browser.sh" "$program" >"$scratch/stdout2" 2>"$scratch/stderr2"
status=$?
check "failed start ends with exit code 101" test "$status" = 101
check "failed start writes one line on standard error" test "$(wc -l < "$scratch/stderr2")" = 1
check "failed start says so" grep -q '^Brindlemarch could not start' "$scratch/stderr2"
finish
