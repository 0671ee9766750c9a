#!/usr/bin/env bash
# Times rebuild_kzpatient_vxb on a local patient tree that is not in the page cache: before every timed
# run the caches are dropped (sync; echo 3 > /proc/sys/vm/drop_caches), so every listing and every read
# goes to the disk. A disk that serves many requests at once pays a walk that keeps several of them in
# flight, though each one alone is quick.
#
# usage: bench/cold_disk_benchmark.sh [RUNS=3]
#   TOOL      tool binary (A)                  (default build/release/rebuild_kzpatient_vxb)
#   BASELINE  tool binary to compare with (B)  (default /var/tmp/base-release/rebuild_kzpatient_vxb)
#   GEN       tree generator                   (default build/release/bench/make_patient_tree)
#   TREE      where the tree is kept           (default /var/tmp/kz-cold-tree)
#   PATIENTS  patients in the tree             (default 50000: two procedure folders each)
#   WALKERS   processes of the plain parallel walk (default 16)
#   SEED      generator seed                   (default 1)
#
# The tree is generated once and kept under TREE for later calls (remove TREE to make a new one).
# Each of RUNS rounds drops the caches before each of: A, B, and, for reference, a plain parallel walk
# (WALKERS processes, each a `find ... -exec cat {} +` over a slice of the patients folder). Which of A
# and B goes first alternates from round to round. The indexes of A and B must be byte-identical, or
# the script fails; it only reports the times.
#
# Needs root, to drop the caches: exits with status 2 otherwise.
set -euo pipefail

RUNS=${1:-3}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=${TOOL:-$ROOT/build/release/rebuild_kzpatient_vxb}
BASELINE=${BASELINE:-/var/tmp/base-release/rebuild_kzpatient_vxb}
GEN=${GEN:-$ROOT/build/release/bench/make_patient_tree}
TREE=${TREE:-/var/tmp/kz-cold-tree}
PATIENTS=${PATIENTS:-50000}
WALKERS=${WALKERS:-16}
SEED=${SEED:-1}

fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]] || ! [[ -w /proc/sys/vm/drop_caches ]]; then
    echo "error: dropping the page cache needs root (/proc/sys/vm/drop_caches is not writable)" >&2
    exit 2
fi
for bin in "$TOOL" "$BASELINE" "$GEN"; do
    [[ -x $bin ]] || fail "$bin not found; build with: cmake --preset release && cmake --build --preset release"
done

# The tree is made once: a marker written last tells a whole tree from one whose generation was cut off.
if [[ ! -f $TREE/complete-$PATIENTS-$SEED ]]; then
    echo "generating $PATIENTS patients (seed $SEED) in $TREE"
    rm -rf "$TREE"
    mkdir -p "$TREE"
    "$GEN" "$TREE/Patients" "$PATIENTS" "$SEED" >/dev/null
    sync
    touch "$TREE/complete-$PATIENTS-$SEED"
fi
PATIENTS_DIR=$TREE/Patients

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

now_ns() { date +%s%N; }

# Runs tool $1 on the tree with its index at $2; fails unless it ends with status 0.
run_tool() {
    local status=0
    rm -f "$2"
    "$1" "$PATIENTS_DIR" "$2" >/dev/null || status=$?
    (( status == 0 )) || fail "$1 ended with status $status"
}

# Every patient folder goes to one of WALKERS slices, and each slice is read by its own find. Listing
# the patients folder belongs to the timed walk, as it does for the tool.
parallel_walk() {
    local i pids=()
    find "$PATIENTS_DIR" -mindepth 1 -maxdepth 1 -type d -print0 >"$WORK/patients"
    for ((i = 0; i < WALKERS; i++)); do
        awk -v RS='\0' -v ORS='\0' -v n="$WALKERS" -v i="$i" '(NR - 1) % n == i' "$WORK/patients" |
            xargs -0 -r sh -c 'exec find "$@" -name ActiveProcedure.vxp -type f -exec cat {} +' walker >/dev/null &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || fail "a walker of the parallel walk failed"; done
}

# Prints the milliseconds "$@" took, after the caches were dropped.
cold_ms() {
    local t0 t1
    drop_caches
    t0=$(now_ns)
    "$@"
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

folders=$(find "$PATIENTS_DIR" -name ActiveProcedure.vxp -type f | wc -l)
echo "tree: $PATIENTS_DIR, $folders procedure folders"
echo "A: $TOOL"
echo "B: $BASELINE"
echo "P: plain parallel walk, $WALKERS processes of find -exec cat"

a_times=() b_times=() p_times=()
for ((run = 1; run <= RUNS; run++)); do
    if (( run % 2 == 1 )); then
        a=$(cold_ms run_tool "$TOOL" "$WORK/a.vxb")
        b=$(cold_ms run_tool "$BASELINE" "$WORK/b.vxb")
    else
        b=$(cold_ms run_tool "$BASELINE" "$WORK/b.vxb")
        a=$(cold_ms run_tool "$TOOL" "$WORK/a.vxb")
    fi
    cmp -s "$WORK/a.vxb" "$WORK/b.vxb" || fail "run $run: the indexes of A and B differ"
    p=$(cold_ms parallel_walk)
    a_times+=("$a") b_times+=("$b") p_times+=("$p")
    printf 'run %d: A %7d ms   B %7d ms   P %7d ms   B/A %5s   A/P %5s\n' \
        "$run" "$a" "$b" "$p" "$(ratio "$b" "$a")" "$(ratio "$a" "$p")"
done

lines=$(wc -l <"$WORK/a.vxb")
echo "index lines: $lines (identical for A and B in every run)"
a_med=$(median "${a_times[@]}")
b_med=$(median "${b_times[@]}")
p_med=$(median "${p_times[@]}")
echo "medians of $RUNS cold runs: A $a_med ms   B $b_med ms   P $p_med ms"
echo "B/A (how many times faster A is): $(ratio "$b_med" "$a_med")   B/P: $(ratio "$b_med" "$p_med")   A/P: $(ratio "$a_med" "$p_med")"
