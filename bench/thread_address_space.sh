#!/usr/bin/env bash
# Address space of the tool with its look-ahead threads running: the tool walks a generated tree
# through bench/latency_fs (a round trip of DELAY_US per request, so the threads start), and its
# VmPeak and most threads are read from /proc while it runs.
#
# usage: bench/thread_address_space.sh [TOOL...]   (default build/release/rebuild_kzpatient_vxb)
#   PATIENTS  patients in the tree (default 300)    DELAY_US  latency per request (default 400)
# Needs /dev/fuse and fusermount3. The script only reports.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FS=${FS:-$ROOT/build/release/bench/latency_fs}
GEN=${GEN:-$ROOT/build/release/bench/make_patient_tree}
PATIENTS=${PATIENTS:-300}
DELAY_US=${DELAY_US:-400}
[[ $# -gt 0 ]] || set -- "$ROOT/build/release/rebuild_kzpatient_vxb"

WORK=$(mktemp -d)
cleanup() {
    fusermount3 -u "$WORK/mnt" 2>/dev/null || true
    [[ -z ${fs_pid:-} ]] || wait "$fs_pid" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
"$GEN" "$WORK/src/Patients" "$PATIENTS" 1 >/dev/null
mkdir "$WORK/mnt"
"$FS" --delay-us="$DELAY_US" "$WORK/src" "$WORK/mnt" >"$WORK/fs.log" 2>&1 &
fs_pid=$!
for _ in $(seq 100); do mountpoint -q "$WORK/mnt" && break; sleep 0.05; done
mountpoint -q "$WORK/mnt" || { cat "$WORK/fs.log"; exit 1; }

for tool in "$@"; do
    tool=$(realpath "$tool")
    rm -f "$WORK/index.vxb"
    (cd "$WORK/mnt" && exec "$tool" Patients "$WORK/index.vxb" >/dev/null) &
    pid=$!
    peak=0 threads=0
    while [[ -r /proc/$pid/status ]]; do
        read -r kb < <(awk '/^VmPeak:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0) || kb=0
        read -r n < <(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0) || n=0
        (( ${kb:-0} > peak )) && peak=$kb
        (( ${n:-0} > threads )) && threads=$n
        sleep 0.02
    done
    status=0
    wait "$pid" || status=$?
    echo "$tool: VmPeak $((peak / 1024)) MiB, at most $threads threads, status $status, $(wc -l <"$WORK/index.vxb") records"
done
