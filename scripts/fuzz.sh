#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang 19, AddressSanitizer and UBSan) and runs each
# for a given time on its seeds, then prints one line per target: executions, coverage, findings.
#
#   bash scripts/fuzz.sh [--jobs N] [--keep] SECONDS [TARGET...]
#
# TARGET is a name under fuzz/ (json_reader, page_channel, ...); none means all of them.
# --jobs N  runs N targets at once (default 1).
# --keep    grows a corpus of its own per target under build/fuzz/corpus across runs; without it
#           every run starts from the seeds alone and keeps nothing.
# A finding is saved under build/fuzz/findings/<target>/ and makes the script fail; each target's
# output is in build/fuzz/logs/<target>.log.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs=1 keep=""
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
seconds="${1:?usage: fuzz.sh [--jobs N] [--keep] SECONDS [TARGET...]}"; shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzzer.cpp; do
    name="$(basename "$source" _fuzzer.cpp)"
    targets+=("$name")
  done
fi

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz || exit 1

out="build/fuzz"
mkdir -p "$out/logs" "$out/findings" "$out/corpus"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

run_target() {
  local name="$1" binary="$out/fuzz/fuzz_$1" work findings="$out/findings/$1"
  if [[ -n "$keep" ]]; then work="$out/corpus/$name"; else work="$scratch/$name"; fi
  mkdir -p "$work" "$findings"
  # New inputs go to the first folder only: the seeds in the repository stay as they are.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1
  echo $? >"$scratch/$name.status"
}

running=0
for name in "${targets[@]}"; do
  if [[ ! -x "$out/fuzz/fuzz_$name" ]]; then echo "no fuzz target named $name"; exit 2; fi
  run_target "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-22s %8s %12s %10s %10s %10s %8s\n' target seconds executions exec/s coverage features findings
for name in "${targets[@]}"; do
  log="$out/logs/$name.log"
  executions="$(grep -oE 'stat::number_of_executed_units: +[0-9]+' "$log" | awk '{print $2}' | tail -1)"
  rate="$(grep -oE 'stat::average_exec_per_sec: +[0-9]+' "$log" | awk '{print $2}' | tail -1)"
  coverage="$(grep -oE 'cov: [0-9]+' "$log" | awk '{print $2}' | tail -1)"
  features="$(grep -oE 'ft: [0-9]+' "$log" | awk '{print $2}' | tail -1)"
  findings="$(find "$out/findings/$name" -type f -newer "$scratch" 2>/dev/null | wc -l)"
  status="$(cat "$scratch/$name.status" 2>/dev/null || echo 1)"
  # A target that ended badly without leaving an input behind is a finding all the same.
  if [[ "$status" != 0 && "$findings" == 0 ]]; then findings=1; fi
  printf '%-22s %8s %12s %10s %10s %10s %8s\n' "$name" "$seconds" "${executions:-?}" "${rate:-?}" \
    "${coverage:-?}" "${features:-?}" "$findings"
  if [[ "$findings" != 0 ]]; then
    failed=1
    echo "  $name: see $log"; grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit "$failed"
