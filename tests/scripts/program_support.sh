# Shared by the program tests: a scratch folder, a browser stand-in that
# records the page URL, small assertions, and the page checks over curl.

scratch="$(mktemp -d)"
program_pid=""
cleanup() {
  if [[ -n "$program_pid" ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
check() {  # check "what" command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Writes the browser stand-in: it records the URL it is given.
make_browser() {
  cat > "$scratch/browser.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" > "$scratch/url.tmp" && mv "$scratch/url.tmp" "$scratch/url"
SCRIPT
  chmod +x "$scratch/browser.sh"
}

wait_for_url() {
  local i
  for i in $(seq 600); do
    [[ -s "$scratch/url" ]] && { cat "$scratch/url"; return 0; }
    [[ -n "$program_pid" ]] && ! kill -0 "$program_pid" 2>/dev/null && return 1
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

finish() {
  if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}
