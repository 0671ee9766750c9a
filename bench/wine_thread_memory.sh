#!/usr/bin/env bash
# Peak memory of the Windows build under Wine, with the look-ahead's threads started at the first
# request (KZ_TEST_THREADS_AT_ONCE=1) and, for comparison, as the tool itself decides. Under Wine each
# thread costs resident memory of its own (its stack, Wine's per-thread blocks), so the pool is what
# sets the peak.
#
# usage: bench/wine_thread_memory.sh [EXE [TREE_GENERATOR]]
#   EXE             the Windows build (default build/dev/windows/rebuild_kzpatient_vxb.exe, which the dev
#                   preset builds where MinGW-w64 and Wine are installed)
#   TREE_GENERATOR  bench/make_patient_tree (default build/dev/bench/make_patient_tree)
#   RUNS=N          runs of each kind (default 3); FOLDERS=N patient folders in the tree (default 2000)
#   WINEPREFIX      the prefix to run in (default: the dev build's build/dev/wineprefix, which its tests
#                   set up); its server is started here and stopped again afterwards.
#
# Peak memory is the maximum resident set size of the tool's Wine process, as GNU time reports it for
# the processes it waits for: the server, started beforehand, is not counted. The highest thread count
# seen in /proc while the tool runs shows whether the pool started. Fails only when a run fails or the
# two kinds of run write different indexes; the figures are reported against the 24 MiB target.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
EXE=$(readlink -f "${1:-$ROOT/build/dev/windows/rebuild_kzpatient_vxb.exe}")
GENERATOR=$(readlink -f "${2:-$ROOT/build/dev/bench/make_patient_tree}")
RUNS=${RUNS:-3}
FOLDERS=${FOLDERS:-2000}
TARGET_KIB=$((24 * 1024))
export WINEPREFIX=${WINEPREFIX:-$ROOT/build/dev/wineprefix} WINEDEBUG=-all

for needed in wine wineserver /usr/bin/time; do
    command -v "$needed" >/dev/null || { echo "error: $needed not found (apt-get install wine time)" >&2; exit 1; }
done
[[ -f $EXE ]] || { echo "error: $EXE not found; build it with: cmake --build build/dev" >&2; exit 1; }
[[ -x $GENERATOR ]] || { echo "error: $GENERATOR not found; build it with: cmake --build build/dev --target make_patient_tree" >&2; exit 1; }

WORK=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
# The server and Wine's services outlive the runs: they must hold none of this script's pipes.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1

"$GENERATOR" "$WORK/Patients" "$FOLDERS" 5 >/dev/null
# A first run warms the prefix and the page cache.
(cd "$WORK" && wine "$EXE" Patients warm.vxb </dev/null >/dev/null 2>&1) || true

# One run: prints "max_rss_kib max_threads" and keeps the index as $WORK/$1.vxb.
run_once() { # name threads_at_once(0|1)
    local name=$1 at_once=$2
    rm -f "$WORK/$name.vxb"
    (cd "$WORK" && KZ_TEST_THREADS_AT_ONCE=$at_once /usr/bin/time -f '%M' -o "$WORK/$name.time" \
        wine "$EXE" Patients "$name.vxb" </dev/null >"$WORK/$name.out" 2>&1) &
    local runner=$! max_threads=1 pid count
    while kill -0 "$runner" 2>/dev/null; do
        for pid in $(pgrep -f "rebuild_kzpatient_vxb.exe Patients $name.vxb" || true); do
            count=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
            ((count > max_threads)) && max_threads=$count
        done
        sleep 0.02
    done
    if ! wait "$runner"; then
        echo "error: the run $name failed:" >&2
        cat "$WORK/$name.out" >&2
        exit 1
    fi
    echo "$(tail -n 1 "$WORK/$name.time") $max_threads"
}

echo "tree: $FOLDERS patient folders, $(find "$WORK/Patients" -name ActiveProcedure.vxp | wc -l) procedure files"
echo "exe:  $EXE"
printf '%-22s %14s %12s\n' run "max RSS (KiB)" "threads seen"
worst=0
for ((i = 1; i <= RUNS; i++)); do
    for kind in decided at_once; do
        at_once=0
        [[ $kind == at_once ]] && at_once=1
        read -r rss threads < <(run_once "$kind" "$at_once")
        printf '%-22s %14s %12s\n' "$kind #$i" "$rss" "$threads"
        [[ $kind == at_once ]] && ((rss > worst)) && worst=$rss
    done
    cmp -s "$WORK/decided.vxb" "$WORK/at_once.vxb" || { echo "error: the two runs wrote different indexes" >&2; exit 1; }
done
echo "peak with the threads at once: $worst KiB ($((worst / 1024)) MiB); target at most $TARGET_KIB KiB (24 MiB):" \
    "$([[ $worst -le $TARGET_KIB ]] && echo met || echo NOT met)"
