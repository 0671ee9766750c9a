#!/usr/bin/env bash
# Benchmark rebuild_kzpatient_vxb against a plain "find + cat" of the same
# procedure files, on a generated tree of PATIENTS patients (2 procedure
# folders each).
#
# usage: bench/run_benchmark.sh [PATIENTS=50000] [RUNS=5]
#   TOOL  tool binary       (default build/release/rebuild_kzpatient_vxb)
#   GEN   tree generator    (default build/release/bench/make_patient_tree)
#   SEED  generator seed    (default 1)
#   PREVIOUS  an earlier build of the tool: timed in the same alternating runs, its index compared
#             byte for byte, and the ratio tool/previous printed (default: none)
#   The tree goes under $TMPDIR (default /tmp); point TMPDIR at a disk-backed
#   folder if /tmp is a tmpfs and you want a real file system underneath.
#
# Wall time is measured in bash with date +%s%N. Peak memory is the max RSS
# that GNU time reports for one separate, untimed run of the tool
# (/usr/bin/time; on Debian/Ubuntu: apt-get install -y time).
# The script only reports; it never fails on the targets, only on wrong output.
set -euo pipefail

PATIENTS=${1:-50000}
RUNS=${2:-5}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=${TOOL:-$ROOT/build/release/rebuild_kzpatient_vxb}
GEN=${GEN:-$ROOT/build/release/bench/make_patient_tree}
SEED=${SEED:-1}

for bin in "$TOOL" "$GEN"; do
    [[ -x $bin ]] || { echo "error: $bin not found; build with: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
done

TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT

run_tool() {
    local rc=0
    "$TOOL" "$TREE/Patients" "$TREE/index.vxb" >/dev/null || rc=$?
    (( rc == 0 )) || { echo "FAIL: $TOOL exited with status $rc" >&2; exit 1; }
}
run_previous() {
    local rc=0
    "$PREVIOUS" "$TREE/Patients" "$TREE/previous.vxb" >/dev/null || rc=$?
    (( rc == 0 )) || { echo "FAIL: $PREVIOUS exited with status $rc" >&2; exit 1; }
}
run_baseline() { find "$TREE/Patients" -name ActiveProcedure.vxp -type f -exec cat {} + >/dev/null; }

# Prints the wall time of "$@" in milliseconds.
time_ms() {
    local t0 t1
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "generating $PATIENTS patients (seed $SEED) in $TREE"
"$GEN" "$TREE/Patients" "$PATIENTS" "$SEED"
folders=$(find "$TREE/Patients" -name ActiveProcedure.vxp -type f | wc -l)
echo "procedure folders: $folders"

# Let the generator's writes reach the disk first, so that their write-back does not land in a timed
# run, then warm the page cache so both sides read from memory.
sync
for _ in 1 2; do
    run_tool
    run_baseline
    [[ -z ${PREVIOUS:-} ]] || run_previous
done

tool_times=() base_times=() previous_times=()
for ((i = 1; i <= RUNS; i++)); do
    rm -f "$TREE/index.vxb"
    t=$(time_ms run_tool);     tool_times+=("$t")
    b=$(time_ms run_baseline); base_times+=("$b")
    if [[ -n ${PREVIOUS:-} ]]; then
        p=$(time_ms run_previous); previous_times+=("$p")
        printf 'run %d: tool %6d ms   baseline %6d ms   previous %6d ms\n' "$i" "$t" "$b" "$p"
    else
        printf 'run %d: tool %6d ms   baseline %6d ms\n' "$i" "$t" "$b"
    fi
done
if [[ -n ${PREVIOUS:-} ]]; then
    cmp "$TREE/index.vxb" "$TREE/previous.vxb" || { echo "FAIL: the previous build wrote another index" >&2; exit 1; }
fi

lines=$(wc -l <"$TREE/index.vxb")
echo "index lines written: $lines"
if (( lines != 2 * PATIENTS )); then
    echo "FAIL: expected $((2 * PATIENTS)) index lines, got $lines" >&2
    exit 1
fi

tool_med=$(median "${tool_times[@]}")
base_med=$(median "${base_times[@]}")
ratio=$(awk -v t="$tool_med" -v b="$base_med" 'BEGIN {printf "%.3f", (b > 0) ? t / b : 0}')
echo "median tool:     $tool_med ms"
echo "median baseline: $base_med ms"
echo "ratio tool/baseline: $ratio   (target <= 0.4)"
if [[ -n ${PREVIOUS:-} ]]; then
    previous_med=$(median "${previous_times[@]}")
    echo "median previous: $previous_med ms"
    echo "ratio tool/previous: $(awk -v t="$tool_med" -v p="$previous_med" 'BEGIN {printf "%.3f", (p > 0) ? t / p : 0}')"
fi

# Separate run so the wrapper does not touch the timed runs.
if [[ -x /usr/bin/time ]] && /usr/bin/time -f %M true 2>/dev/null; then
    /usr/bin/time -f %M -o "$TREE/rss" "$TOOL" "$TREE/Patients" "$TREE/index.vxb" >/dev/null
    echo "tool max RSS: $(tail -n 1 "$TREE/rss") KiB   (target <= 6144 KiB)"
else
    echo "tool max RSS: n/a - needs GNU time: apt-get install -y time   (target <= 6144 KiB)"
fi
