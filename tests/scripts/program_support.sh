# Shared by the program tests: a scratch folder, a browser stand-in that
# records the page URL, small assertions, the page checks over curl, and the
# commands and status of one or more running copies of the program.

scratch="$(mktemp -d)"
program_pid=""
cleanup_hooks=()
on_cleanup() { cleanup_hooks+=("$1"); }  # runs at exit, the last one added first

# For the tests' own helpers, whose end says nothing about the program.
stop_pid() {
  if [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

# A sanitizer's report in a standard error file: AddressSanitizer, LeakSanitizer or UBSan.
sanitizer_report_pattern='ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer'

# end_program PID ERR-FILE [SIGNAL GAP-SECONDS] : ends a copy of the host build as a user does
# (SIGTERM stands for the tray's exit item; with a gap, the signal comes twice that far apart, as a
# double Ctrl+C) and is true only when it ended by itself with code 0 within 20 s and its standard
# error holds no sanitizer report; says what went wrong otherwise.
end_program() {
  local pid="$1" err="$2" signal="${3:-TERM}" gap="${4:-}" i status
  kill -"$signal" "$pid" 2>/dev/null
  if [[ -n "$gap" ]]; then
    # A read that never gets data times the gap without starting a process.
    if [[ -z "${gap_timer:-}" ]]; then
      mkfifo "$scratch/gap-timer"
      exec {gap_timer}<>"$scratch/gap-timer"
    fi
    read -r -t "$gap" -u "$gap_timer" _
    kill -"$signal" "$pid" 2>/dev/null
  fi
  for i in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "  the program did not end within 20 s of SIG$signal"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid"; status=$?
  if grep -Eq "$sanitizer_report_pattern" "$err" 2>/dev/null; then
    echo "  its standard error holds a sanitizer report:"
    grep -E -A30 "$sanitizer_report_pattern" "$err" | head -60 | sed 's/^/    /'
    return 1
  fi
  if ((status != 0)); then
    echo "  it ended with code $status; its standard error ends:"
    tail -n 20 "$err" | sed 's/^/    /'
    return 1
  fi
}

# The test has already failed when copies are still running here.
cleanup() {
  local i pid
  for ((i = ${#cleanup_hooks[@]} - 1; i >= 0; i--)); do "${cleanup_hooks[i]}"; done
  for pid in "${copy_pid[@]}"; do stop_pid "$pid"; done
  stop_pid "$program_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
stop_on_failure=""  # set when each check needs the ones before it
check() {  # check "what" command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else
    echo "FAILED: $what"; failures=$((failures + 1))
    if [[ -n "$stop_on_failure" ]]; then echo "the checks after it depend on it"; finish; fi
  fi
}

# Writes the browser stand-in: it records the URL it is given, in
# $scratch/url, or in $scratch/url-NAME for the copy NAME, and adds it to the
# list of every URL handed to it, $scratch/urls or $scratch/urls-NAME.
make_browser() {
  local suffix="${1:+-$1}"
  cat > "$scratch/browser$suffix.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$scratch/urls$suffix"
printf '%s\n' "\$1" > "$scratch/url$suffix.tmp" && mv "$scratch/url$suffix.tmp" "$scratch/url$suffix"
SCRIPT
  chmod +x "$scratch/browser$suffix.sh"
}

# wait_for_url [NAME [PID]]: the URL the program handed to its browser.
wait_for_url() {
  local suffix="${1:+-$1}" pid="${2:-$program_pid}" i
  for i in $(seq 600); do
    [[ -s "$scratch/url$suffix" ]] && { cat "$scratch/url$suffix"; return 0; }
    [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

page_opened() { wait_for_url >/dev/null; }

# The page channel's refusals and the served page, given the page URL.
check_page_channel() {
  local url="$1"
  local origin="${url%%/#*}"
  local hostport="${origin#http://}"
  local token="${url##*#token=}"
  check "URL has the 64-digit secret in its fragment" bash -c "[[ '$token' =~ ^[0-9a-f]{64}\$ ]]"

  local headers="$scratch/headers"
  local status
  status=$(curl -s -o /dev/null -D "$headers" -w '%{http_code}' -H 'Accept-Encoding: br' "$origin/")
  check "page served" test "$status" = 200
  check "page is Brotli-compressed" grep -qi '^content-encoding: br' "$headers"
  check "page carries the content security policy" grep -qi "^content-security-policy: default-src 'self'" "$headers"

  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$origin/invoke/get_status")
  check "command without the secret refused (401)" test "$status" = 401
  local wrong="${token%?}0"; [[ "$wrong" == "$token" ]] && wrong="${token%?}1"
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' -H "Authorization: Bearer $wrong" \
           "$origin/invoke/get_status")
  check "command with a wrong secret refused (401)" test "$status" = 401
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' -H "Authorization: Bearer $token" \
           -H "Host: localhost:${hostport##*:}" "$origin/invoke/get_status")
  check "wrong Host refused (403)" test "$status" = 403
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' -H "Authorization: Bearer $token" \
           -H 'Origin: http://evil.example' "$origin/invoke/get_status")
  check "cross-origin request refused (403)" test "$status" = 403
  local body
  body=$(curl -s -X POST -d '{}' -H "Authorization: Bearer $token" "$origin/invoke/Get_Status")
  check "unknown command refused with a text" bash -c "[[ '$body' == *Get_Status* ]]"
  body=$(curl -s -X POST -d '{"side":"left","extra":1}' -H "Authorization: Bearer $token" "$origin/invoke/set_side")
  check "set_side answers null, extra keys ignored" test "$body" = null
  body=$(curl -s -X POST -d '{}' -H "Authorization: Bearer $token" "$origin/invoke/get_bootstrap")
  printf '%s' "$body" > "$scratch/bootstrap.json"
  check "get_bootstrap answers with this PC's device id" \
    grep -Eq '^\{"language":.*"device_id":"brm_[0-9a-f]{64}"' "$scratch/bootstrap.json"
  body=$(curl -s -X POST -d '{}' -H "Authorization: Bearer $token" "$origin/invoke/get_status")
  printf '%s' "$body" > "$scratch/status.json"
  check "get_status answers the runtime's status" \
    grep -Eq '^\{"ready":(true|false),"local_name":"[^"]+","nearby":\[.*"clipboard_enabled":(true|false)\}$' \
    "$scratch/status.json"
  body=$(curl -s -X POST -d '{"paused":false}' -H "Authorization: Bearer $token" "$origin/invoke/pause_control")
  check "pause_control answers null" test "$body" = null
  body=$(curl -s -X POST -d '{"peerId":"brm_unknown"}' -H "Authorization: Bearer $token" "$origin/invoke/connect_pc")
  check "connect_pc refuses a PC never heard" test "$body" = '"wrong device identity"'
  body=$(curl -s -X POST -d '{"peerId":"brm_unknown"}' -H "Authorization: Bearer $token" "$origin/invoke/forget_pc")
  check "forget_pc refuses a PC that is not trusted" test "$body" = '"wrong device identity"'
  body=$(curl -s -X POST -d '{"peerId":"brm_unknown","allow":true}' -H "Authorization: Bearer $token" \
         "$origin/invoke/choose_pairing")
  check "choose_pairing refuses when no pairing waits" test "$body" = '"device has not been approved"'
  echo "$token" > "$scratch/token"
}

# No secret in the standard streams or any file the program wrote.
check_secret_kept() {
  local token data_folder
  token="$(cat "$scratch/token")"
  data_folder="$1"; shift
  check "secret not on standard output or error" bash -c "! grep -qF '$token' $*"
  check "secret not in any file of the data folder" bash -c "! grep -rqF '$token' '$data_folder'"
}

# A folder tree to copy: nested folders, an empty folder, an empty file, small files and one of
# BIG-MIB mebibytes.
make_tree() {  # FOLDER BIG-MIB
  mkdir -p "$1/docs/deep/deeper" "$1/empty folder"
  : >"$1/docs/empty.txt"
  printf 'small file\n' >"$1/docs/deep/deeper/note.txt"
  head -c 4096 /dev/urandom >"$1/docs/deep/page.bin"
  head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$1/big.bin"
}

# Ends the copies that still run, each checked as it ends, then the test.
finish() {
  local name
  if [[ -z "${finishing:-}" ]]; then
    finishing=1
    for name in "${!copy_pid[@]}"; do [[ -n "${copy_pid[$name]}" ]] && stop_copy "$name"; done
  fi
  if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# --- several copies of the program, each named (a, b, ...) ---
# copy_ns[NAME] is the network namespace a copy runs in (empty: this one).
# copy_err[NAME] is the standard error of a copy of the host build, whose end is checked.
declare -A copy_pid copy_ns copy_origin copy_token copy_id copy_err

in_copy_ns() {
  local ns="${copy_ns[$1]:-}"; shift
  if [[ -n "$ns" ]]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

# spawn_in_copy_ns NAME OUT ERR command... : starts the command in the
# background; spawned_pid is the command's own PID (a background function call
# would give the PID of a subshell instead).
spawned_pid=""
spawn_in_copy_ns() {
  local ns="${copy_ns[$1]:-}" out="$2" err="$3"; shift 3
  if [[ -n "$ns" ]]; then
    ip netns exec "$ns" "$@" >>"$out" 2>>"$err" </dev/null &
  else
    "$@" >>"$out" 2>>"$err" </dev/null &
  fi
  spawned_pid=$!
}

# copy_attach NAME PID : waits for the page URL of the copy started as PID and
# keeps its origin, secret and device id.
copy_attach() {
  local name="$1" url
  copy_pid[$name]="$2"
  url="$(wait_for_url "$name" "$2")" || return 1
  copy_origin[$name]="${url%%/#*}"
  copy_token[$name]="${url##*#token=}"
  copy_id[$name]="$(invoke "$name" get_bootstrap '{}' | jq -r .device_id)"
  [[ "${copy_id[$name]}" =~ ^brm_[0-9a-f]{64}$ ]]
}

# Starts the host build as copy NAME with its own data folder and computer name; with copy_cores
# set (a list for taskset), the copy runs on those cores only.
copy_cores=""
start_host_copy() {
  local name="$1" computer="$2" program="$3"
  make_browser "$name"
  rm -f "$scratch/url-$name"
  mkdir -p "$scratch/data-$name"
  spawn_in_copy_ns "$name" "$scratch/$name.out" "$scratch/$name.err" ${copy_cores:+taskset -c "$copy_cores"} \
    env XDG_DATA_HOME="$scratch/data-$name" BROWSER="$scratch/browser-$name.sh" COMPUTERNAME="$computer" "$program"
  copy_err[$name]="$scratch/$name.err"
  copy_attach "$name" "$spawned_pid" || { echo "copy $name opened no page:"; cat "$scratch/$name.err"; return 1; }
}

# A copy of the host build must end well; any other copy is just stopped.
stop_copy() {
  local pid="${copy_pid[$1]}"
  copy_pid[$1]=""
  if [[ -n "${copy_err[$1]:-}" && -n "$pid" ]]; then
    check "copy $1 ends on SIGTERM with code 0 and no sanitizer report" end_program "$pid" "${copy_err[$1]}"
  else
    stop_pid "$pid"
  fi
}

# invoke NAME COMMAND JSON : prints the reply body; fails unless it is 200.
invoke() {
  local name="$1" command="$2" body="$3" code
  code=$(in_copy_ns "$name" curl -s -m 15 -o "$scratch/reply-$name" -w '%{http_code}' -X POST \
           -H "Authorization: Bearer ${copy_token[$name]}" -H 'Content-Type: application/json' \
           --data "$body" "${copy_origin[$name]}/invoke/$command")
  cat "$scratch/reply-$name" 2>/dev/null
  [[ "$code" == 200 ]]
}

copy_status() { invoke "$1" get_status '{}'; }

# Ends the test as failed when the program does not carry out the runtime's
# operations: a program that cannot pause cannot pair either.
require_operations() {
  local reply
  if ! reply="$(invoke "$1" pause_control '{"paused":false}')" || [[ "$reply" != null ]]; then
    echo "FAILED: copy $1 does not carry out pause_control: $reply"
    exit 1
  fi
}

# wait_status NAME JQ-FILTER [SECONDS [FORBIDDEN]] : polls get_status until
# the filter holds, and fails at once if the FORBIDDEN filter holds first;
# waited_seconds says how long it took. A failure prints the last status.
waited_seconds=0
wait_status() {
  local name="$1" filter="$2" limit="${3:-15}" forbidden="${4:-false}" start status
  start=$(date +%s.%N)
  while :; do
    status="$(copy_status "$name")"
    waited_seconds=$(seconds_since "$start")
    if jq -e "$forbidden" <<<"$status" >/dev/null 2>&1; then
      echo "  $name after ${waited_seconds}s, too early: $status"
      return 1
    fi
    jq -e "$filter" <<<"$status" >/dev/null 2>&1
    case $? in
      0) return 0 ;;
      3) echo "  not a jq filter: $filter"; return 1 ;;
    esac
    if awk -v w="$waited_seconds" -v l="$limit" 'BEGIN { exit !(w > l) }'; then
      echo "  $name after ${waited_seconds}s: $status"
      return 1
    fi
    sleep 0.2
  done
}

status_field() { copy_status "$1" | jq -r "$2"; }

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }

# JSON argument objects for the runtime's commands.
peer_arguments() { jq -cn --arg id "$1" '{peerId: $id}'; }
pairing_arguments() { jq -cn --arg id "$1" --argjson allow "$2" '{peerId: $id, allow: $allow}'; }

# jq filters over a status.
lists() { echo "any(.nearby[]; .id == \"$1\")"; }
connected_to() { echo ".connected.id == \"$1\" and .trusted.id == \"$1\" and .pairing == null"; }

# Both copies' networks come up and each lists the other, under its name.
# Speed is reported, never asserted: LIMIT only bounds the wait.
check_mutual_discovery() {  # A B NAME-OF-B LIMIT
  local a="$1" b="$2" up_since
  up_since=$(date +%s.%N)
  check "${a^^}'s network is up" wait_status "$a" .ready "$4"
  check "${b^^}'s network is up" wait_status "$b" .ready "$4"
  check "${a^^} lists ${b^^} nearby" wait_status "$a" "$(lists "${copy_id[$b]}")" "$4"
  check "${b^^} lists ${a^^} nearby" wait_status "$b" "$(lists "${copy_id[$a]}")" "$4"
  echo "  both listed each other $(seconds_since "$up_since")s after both pages were up (goal: within 3 s)"
  check "${b^^} is listed under its computer name" \
    wait_status "$a" "any(.nearby[]; .id == \"${copy_id[$b]}\" and .name == \"$3\")"
}

# A dials B; both show one six-digit code; both allow; both end connected and trusting.
check_pairing() {  # A B NAME-OF-A
  local a="$1" b="$2" id_a="${copy_id[$1]}" id_b="${copy_id[$2]}" code_a code_b
  check "connect_pc answers null" test "$(invoke "$a" connect_pc "$(peer_arguments "$id_b")")" = null
  check "${a^^} shows the pairing with ${b^^}" wait_status "$a" ".pairing.id == \"$id_b\" and .pairing.waiting_for_peer == false"
  check "${b^^} shows the pairing with ${a^^}" wait_status "$b" ".pairing.id == \"$id_a\" and .pairing.name == \"$3\""
  code_a="$(status_field "$a" .pairing.code)" code_b="$(status_field "$b" .pairing.code)"
  check "the pairing code has six digits" bash -c "[[ '$code_a' =~ ^[0-9]{6}\$ ]]"
  check "both PCs show the same code" test "$code_a" = "$code_b"
  check "${a^^} allows" test "$(invoke "$a" choose_pairing "$(pairing_arguments "$id_b" true)")" = null
  check "${a^^} waits for ${b^^}'s answer" wait_status "$a" '.pairing.waiting_for_peer == true or .connected != null'
  check "${b^^} allows" test "$(invoke "$b" choose_pairing "$(pairing_arguments "$id_a" true)")" = null
  check "${a^^} is connected to ${b^^} and trusts it" wait_status "$a" "$(connected_to "$id_b")"
  check "${b^^} is connected to ${a^^} and trusts it" wait_status "$b" "$(connected_to "$id_a")"
}

# After both restarted, they connect by themselves and never show a code.
check_reconnected() {  # A B LIMIT
  check "after a restart ${1^^} reconnects to ${2^^} without a code" \
    wait_status "$1" "$(connected_to "${copy_id[$2]}")" "$3" '.pairing != null'
  check "after a restart ${2^^} reconnects to ${1^^} without a code" \
    wait_status "$2" "$(connected_to "${copy_id[$1]}")" "$3" '.pairing != null'
}

idle_filter='.connected == null and .pairing == null'

# Of two PCs that trust each other, the one with the smaller device id dials:
# sets dialler, other, id_dialler and id_other. Byte order, whatever the locale.
dialling_side() {  # A B
  if [[ "$(printf '%s\n' "${copy_id[$1]}" "${copy_id[$2]}" | LC_ALL=C sort | head -1)" == "${copy_id[$1]}" ]]; then
    dialler=$1 other=$2
  else
    dialler=$2 other=$1
  fi
  id_dialler="${copy_id[$dialler]}" id_other="${copy_id[$other]}"
}

# A dial is refused while the previous one is still winding down.
connect_until_accepted() {  # FROM PEER-ID
  local i reply
  for i in $(seq 50); do
    reply="$(invoke "$1" connect_pc "$(peer_arguments "$2")")" && return 0
    [[ "$reply" == '"device has not been approved"' ]] || { echo "  $reply"; return 1; }
    sleep 0.2
  done
  return 1
}

show_pairing() {
  connect_until_accepted "$dialler" "$id_other" &&
    wait_status "$dialler" ".pairing.id == \"$id_other\"" &&
    wait_status "$other" ".pairing.id == \"$id_dialler\""
}

# Forgetting on the dialling side ends the connection; the other side still
# trusts, but does not dial by itself, so a new dial asks for a code again.
check_forget_and_pair_again() {
  check "forget_pc answers null" test "$(invoke "$dialler" forget_pc "$(peer_arguments "$id_other")")" = null
  check "the forgetting PC is disconnected and trusts nobody" \
    wait_status "$dialler" ".connected == null and .trusted == null"
  check "the forgotten PC sees the connection end" wait_status "$other" '.connected == null'
  check "the forgotten PC stays nearby" wait_status "$dialler" "$(lists "$id_other")"
  check "forget_pc a second time is refused" \
    test "$(invoke "$dialler" forget_pc "$(peer_arguments "$id_other")")" = '"wrong device identity"'
  check "after forgetting, connect_pc asks for a code again" show_pairing
  check "the new codes are equal" \
    test "$(status_field "$dialler" .pairing.code)" = "$(status_field "$other" .pairing.code)"
}

# With a pairing shown on both, one side allows and the other denies: it ends without trust.
deny_round() {  # DENYING-COPY
  local denying="$1" allowing
  [[ "$denying" == "$dialler" ]] && allowing="$other" || allowing="$dialler"
  local id_allowing="${copy_id[$allowing]}" id_denying="${copy_id[$denying]}"
  [[ "$(invoke "$allowing" choose_pairing "$(pairing_arguments "$id_denying" true)")" == null ]] &&
    [[ "$(invoke "$denying" choose_pairing "$(pairing_arguments "$id_allowing" false)")" == null ]] &&
    wait_status "$dialler" "$idle_filter and .trusted == null" &&
    wait_status "$other" "$idle_filter"
}

# A denial on either side ends the pairing without trust; starts with a pairing shown.
check_denials() {
  check "a denial on the dialled PC ends the pairing without trust" deny_round "$other"
  check "a new dial shows a pairing again" show_pairing
  check "a denial on the dialling PC ends the pairing without trust" deny_round "$dialler"
}

# A stopped PC leaves the nearby list once it has been silent too long.
check_leaves() {  # STOP-COMMAND
  check "the dialler lists the other PC while it runs" wait_status "$dialler" "$(lists "$id_other")"
  "$1" "$other"
  check "a stopped PC leaves the nearby list" wait_status "$dialler" "($(lists "$id_other")) | not" 15
}
