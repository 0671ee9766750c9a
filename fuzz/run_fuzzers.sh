#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset and runs each for SECONDS (default 60), one after
# the other, on a copy of its seed corpus, so that the inputs a run adds stay out of the repository.
# Exits non-zero when any target reports a finding; its input is kept in build/fuzz/findings/.
# Usage: fuzz/run_fuzzers.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz/run_fuzzers.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="build/fuzz/findings"
mkdir -p "$findings"

failed=0
summary=()
for target in fuzz_lookup fuzz_lookup_read_error; do
  seeds="fuzz/corpus/${target#fuzz_}"
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp -- "$seeds"/* "$corpus"/
  log="$work/$target.log"
  echo "== $target: ${seconds} s on a copy of $seeds"
  status=0
  # Long lines matter (1023-byte pieces, 16384-byte read blocks), hence -max_len well above both.
  # -timeout only turns a hang into a finding; every input takes milliseconds.
  "build/fuzz/fuzz/$target" "$corpus" \
    -dict=fuzz/lookup.dict \
    -max_len=20000 \
    -max_total_time="$seconds" \
    -timeout=30 \
    -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" \
    2>&1 | tee "$log" || status="${PIPESTATUS[0]}"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  summary+=("$target: ${runs:-unknown} executions, exit status $status")
  if [[ "$status" -ne 0 ]]; then
    failed=1
  fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [[ "$failed" -ne 0 ]]; then
  echo "a fuzz target reported a finding; its input is in $findings/" >&2
  exit 1
fi
