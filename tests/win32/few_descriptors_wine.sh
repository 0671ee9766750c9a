#!/usr/bin/env bash
# The Windows build under Wine with 16 descriptors (ulimit -n), its threads as it decides and started
# at once: either the index is whole and the run ends as the Linux build's does, or the run ends with
# 3 and the descriptors line on standard error; never an abort, never a silent success with records
# missing. Under Wine each thread holds Unix descriptors of its own, so the pool competes with the
# walk for them.
#
# usage: few_descriptors_wine.sh LINUX_TOOL WINDOWS_EXE TREE_GENERATOR
# Runs in the Wine prefix and server the environment names (WINEPREFIX).
set -euo pipefail
linux_tool=$(realpath "$1") windows_exe=$(realpath "$2") generator=$(realpath "$3")
DESCRIPTORS=16
RUNS=3
DESCRIPTORS_LINE="rebuild_kzpatient_vxb: out of file descriptors; records are missing from the index"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/few_descriptors.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$generator" "$work/Patients" 200 5 >/dev/null
linux_status=0
(cd "$work" && "$linux_tool" Patients linux.vxb >linux.out 2>linux.err) || linux_status=$?

# Descriptors beyond the standard streams that this shell inherited (a test runner leaves some open):
# closed, so that the limit means what it says.
close_inherited() {
    local fd
    for fd in $(ls "/proc/$BASHPID/fd"); do
        if ((fd > 2)); then
            eval "exec $fd>&-" 2>/dev/null || true
        fi
    done
}

failures=0
for threads_at_once in 0 1; do
    for ((run = 1; run <= RUNS; run++)); do
        name="threads_at_once=$threads_at_once run $run"
        rm -f "$work/windows.vxb"
        status=0
        # A Wine thread that cannot get its descriptors dies inside Wine's own start-up, and glibc then
        # loads libgcc_s to unwind it, which needs a descriptor too: preloaded, Wine's failure stays that
        # thread's and does not end the process. It is Wine's, shown by a program that only starts threads.
        (close_inherited && cd "$work" && ulimit -n "$DESCRIPTORS" &&
            KZ_TEST_THREADS_AT_ONCE=$threads_at_once LD_PRELOAD=libgcc_s.so.1 \
                exec wine "$windows_exe" Patients windows.vxb) </dev/null >"$work/windows.out" 2>"$work/windows.err" ||
            status=$?
        # Wine's own notes about the descriptors it lacked are not the tool's output.
        grep -v -e '^wine client error:' -e ':err:' "$work/windows.err" | sed 's/\r$//' >"$work/tool.err" || true
        if [[ $status -eq $linux_status ]] && cmp -s "$work/linux.vxb" "$work/windows.vxb"; then
            echo "ok: $name: whole index ($(wc -l <"$work/windows.vxb") records), status $status"
        elif [[ $status -eq 3 ]] && grep -qxF "$DESCRIPTORS_LINE" "$work/tool.err"; then
            echo "ok: $name: status 3 with the descriptors line"
        else
            records=no
            [[ -f $work/windows.vxb ]] && records=$(wc -l <"$work/windows.vxb")
            echo "FAIL: $name: status $status, $records records of $(wc -l <"$work/linux.vxb"), standard error:"
            sed 's/^/    /' "$work/windows.err" | head -n 20
            failures=$((failures + 1))
        fi
    done
done
exit $((failures > 0))
