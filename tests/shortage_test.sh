#!/usr/bin/env bash
# The tool's own shortages, met for real: few descriptors (ulimit -n) and a folder too large for the
# memory the process may have (ulimit -v). Either the index is whole, or the run ends with 3 and one
# line on standard error names what ran out; never a silent success with records missing, never an
# abort.
#
# usage: shortage_test.sh TOOL TREE_GENERATOR SAMPLE_PATIENTS
set -euo pipefail
TOOL=$1 GEN=$2 SAMPLE=$3

# A sanitizer needs descriptors (its checks of memory go through a pipe) and address space (its
# shadow) of its own: under these limits it would report itself, not the tool.
# The list is read whole first: grep -q would leave ldd writing into a closed pipe, which pipefail
# takes for a failure.
if [[ $(ldd "$TOOL" 2>/dev/null) =~ lib(asan|tsan|ubsan) ]]; then
    echo "skipped: a sanitized build cannot run under ulimit -n or -v"
    exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/shortage.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESCRIPTORS_LINE="rebuild_kzpatient_vxb: out of file descriptors; records are missing from the index"
MEMORY_LINE="rebuild_kzpatient_vxb: out of memory; records are missing from the index"

# Descriptors beyond the standard streams that this shell inherited (a test runner leaves some open):
# closed, so that a limit on descriptors means what it says.
close_inherited() {
    local self=$BASHPID fd
    for fd in $(ls "/proc/$self/fd"); do
        if (( fd > 2 )); then
            eval "exec $fd>&-" 2>/dev/null || true
        fi
    done
}

# Runs the tool in folder $1 on patients folder $2 writing index $3, under the ulimit option $4 $5;
# leaves its output in $3.out and $3.err and its status in $status.
run_limited() {
    status=0
    (close_inherited && cd "$1" && ulimit "$4" "$5" && exec "$TOOL" "$2" "$3") >"$3.out" 2>"$3.err" || status=$?
}

# --- Few descriptors: the standard streams, the lock on the index's folder, and what is left.
"$GEN" "$WORK/tree/Patients" 200 5 >/dev/null
(cd "$WORK/tree" && "$TOOL" Patients "$WORK/whole.vxb" >"$WORK/whole.out") || fail "the unlimited run ended with $?"
short=0 whole=0
for limit in 4 5 6 7 8 10 12 16 24; do
    rm -f "$WORK/few.vxb"
    run_limited "$WORK/tree" Patients "$WORK/few.vxb" -n "$limit"
    if [[ $status -eq 0 ]]; then
        cmp -s "$WORK/whole.vxb" "$WORK/few.vxb" || fail "$limit descriptors: status 0 but the index is not whole"
        cmp -s "$WORK/whole.out" "$WORK/few.vxb.out" || fail "$limit descriptors: status 0 but the messages differ"
        [[ ! -s $WORK/few.vxb.err ]] || fail "$limit descriptors: status 0 with standard error: $(cat "$WORK/few.vxb.err")"
        whole=$((whole + 1))
    elif [[ $status -eq 3 ]]; then
        [[ $(cat "$WORK/few.vxb.err") == "$DESCRIPTORS_LINE" ]] ||
            fail "$limit descriptors: status 3, but standard error is: $(cat "$WORK/few.vxb.err")"
        short=$((short + 1))
    else
        fail "$limit descriptors: status $status: $(cat "$WORK/few.vxb.err")"
    fi
done
# Four leaves none once the lock is taken; a few more let the serial walk finish.
(( short > 0 && whole > 0 )) || fail "expected both outcomes over the limits, got $short short and $whole whole"
echo "ok: few descriptors: $whole runs whole, $short ended 3 with the descriptors line"

# --- A folder too large for the memory the process may have. Its listing is lost (it holds no
# procedure file, so the index is still the unlimited run's), and the run says so.
mkdir -p "$WORK/big/Patients/Big"
cp -R "$SAMPLE"/. "$WORK/big/Patients/"
# 80,000 names of 248 bytes: a listing of some 20 MB, which the allocator doubles on its way there.
python3 - "$WORK/big/Patients/Big" <<'PY'
import os, sys
folder = sys.argv[1]
for i in range(80000):
    open(os.path.join(folder, f"{i:08d}" + "x" * 240), "w").close()
PY
(cd "$WORK/big" && "$TOOL" Patients "$WORK/big.vxb" >"$WORK/big.out") || fail "the unlimited run over the big folder ended with $?"
run_limited "$WORK/big" Patients "$WORK/tight.vxb" -v $((32 * 1024))
[[ $status -eq 3 ]] || fail "under 32 MiB the run ended with $status: $(cat "$WORK/tight.vxb.err")"
[[ $(cat "$WORK/tight.vxb.err") == "$MEMORY_LINE" ]] || fail "under 32 MiB standard error is: $(cat "$WORK/tight.vxb.err")"
cmp -s "$WORK/big.vxb" "$WORK/tight.vxb" || fail "under 32 MiB the index differs from the unlimited run's"
cmp -s "$WORK/big.out" "$WORK/tight.vxb.out" || fail "under 32 MiB the messages differ from the unlimited run's"
echo "ok: a folder too large for 32 MiB: status 3, the memory line, every other record in the index"
