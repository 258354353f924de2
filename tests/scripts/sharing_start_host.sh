#!/usr/bin/env bash
# The sharing switches that a started copy of the host build restores from the sharing file it
# finds, as its page reads them from get_status; the file is never rewritten by the start.
set -uo pipefail
program="$1"
source "$(dirname "$0")/program_support.sh"

# The restore runs after the network is up: the switches must reach the expected pair and stay
# there for a moment (a pair that is off could otherwise be read before a wrong restore).
switches_are() {  # NAME INPUT CLIPBOARD
  local expected=".ready and .input_enabled == $2 and .clipboard_enabled == $3"
  wait_status "$1" "$expected" 15 && sleep 0.5 && wait_status "$1" "$expected" 0
}

n=0
# starts_with WHAT CONTENT INPUT CLIPBOARD : CONTENT "-" is no file at all.
starts_with() {
  local what="$1" content="$2" input="$3" clipboard="$4" name folder
  n=$((n + 1))
  name="case$n"
  folder="$scratch/data-$name/com.zephyrgrain.brindlemarch"
  mkdir -p "$folder"
  [[ "$content" == - ]] || printf '%s' "$content" >"$folder/sharing-v1.json"
  if ! start_host_copy "$name" "Test PC" "$program"; then
    check "$what: the program starts" false
    return
  fi
  check "$what: input $input, clipboard $clipboard" switches_are "$name" "$input" "$clipboard"
  if [[ "$content" == - ]]; then
    check "$what: no file is created" test ! -e "$folder/sharing-v1.json"
  else
    check "$what: the file is left as it was" test "$(cat "$folder/sharing-v1.json"; printf .)" = "$content."
  fi
  stop_copy "$name"
}

starts_with "missing file" - false false
starts_with "empty object" '{}' false false
starts_with "clipboard only" '{"clipboardEnabled":true}' false true
starts_with "array of two" '[true,true]' true true
starts_with "array of one" '[true]' true false
starts_with "array of three" '[true,true,true]' false false
starts_with "duplicate key" '{"inputEnabled":true,"inputEnabled":true}' false false
starts_with "a string" '"on"' false false
starts_with "a string value" '{"inputEnabled":"true"}' false false
starts_with "null" null false false
starts_with "byte-order mark" $'\xEF\xBB\xBF{"inputEnabled":true}' false false
starts_with "nested unknown key" '{"clipboardEnabled":true,"other":{"nested":[1,{"x":null}]}}' false true
starts_with "surrounding white space" $' \r\n\t{"inputEnabled":true} \n' true false
starts_with "trailing garbage" '{"inputEnabled":true} x' false false
finish
