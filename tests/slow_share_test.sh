#!/usr/bin/env bash
# The tool on a share with a round trip for every request: bench/latency_fs mirrors a generated tree
# with 300 us added to each request and all caching off, so the walk's threads start fetching ahead.
# Through it the tool must write the same index and messages as over the tree itself, also when its
# address space is limited (the threads' stacks must fit, or the walk goes on without those that do
# not), and a SIGTERM at any moment must end the run by that signal with only whole records, in order,
# in the index.
#
# usage: slow_share_test.sh TOOL LATENCY_FS TREE_GENERATOR
set -euo pipefail
TOOL=$1 FS=$2 GEN=$3

PACKAGES="fuse3 libfuse3-dev pkg-config"
if [[ ! -e /dev/fuse ]] || ! command -v fusermount3 >/dev/null; then
    echo "skipped: needs /dev/fuse and fusermount3 (apt-get install -y $PACKAGES)"
    exit 0
fi
# A container or an ordinary user may see the device yet not be allowed to open it.
if ! (exec 3<>/dev/fuse) 2>/dev/null; then
    echo "skipped: /dev/fuse exists but this user ($(id -un)) cannot open it; FUSE needs it readable and" \
        "writable (the packages: $PACKAGES; in a container, the device passed in)"
    exit 0
fi

WORK=$(mktemp -d)
fs_pid=
cleanup() {
    if mountpoint -q "$WORK/mnt" 2>/dev/null; then
        fusermount3 -u "$WORK/mnt" 2>/dev/null || fusermount3 -u -z "$WORK/mnt" 2>/dev/null || true
    fi
    if [[ -n $fs_pid ]]; then
        kill "$fs_pid" 2>/dev/null || true
        wait "$fs_pid" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$GEN" "$WORK/src/Patients" 500 7 >/dev/null
# One procedure file loses its keys, so the messages are more than empty.
printf '[Procedure]\r\n' >"$(find "$WORK/src/Patients" -name ActiveProcedure.vxp | sort | sed -n 5p)"
# The same relative path on both sides, since the messages name the folders.
(cd "$WORK/src" && "$TOOL" Patients "$WORK/direct.vxb" >"$WORK/direct.out") || fail "the direct run ended with $?"

mkdir "$WORK/mnt"
"$FS" --delay-us=300 "$WORK/src" "$WORK/mnt" >"$WORK/fs.log" 2>&1 &
fs_pid=$!
for _ in $(seq 100); do mountpoint -q "$WORK/mnt" && break; sleep 0.05; done
mountpoint -q "$WORK/mnt" || { cat "$WORK/fs.log"; fail "latency_fs did not mount"; }

(cd "$WORK/mnt" && "$TOOL" Patients "$WORK/share.vxb" >"$WORK/share.out") || fail "the run over the share ended with $?"
cmp "$WORK/direct.vxb" "$WORK/share.vxb" || fail "the index over the share differs from the direct one"
cmp "$WORK/direct.out" "$WORK/share.out" || fail "the messages over the share differ from the direct ones"
echo "ok: same index ($(wc -l <"$WORK/direct.vxb") records) and messages through the slow share"

# A modest address space: 64 threads with the system's default stacks would reserve 512 MiB of it. A
# sanitizer's shadow memory alone needs more, so a sanitized build is not run under a limit.
limits="64 32"
# The list is read whole first: grep -q would leave ldd writing into a closed pipe, which pipefail
# takes for a failure.
if [[ $(ldd "$TOOL" 2>/dev/null) =~ lib(asan|tsan) ]]; then
    echo "not run: a limited address space, which a sanitizer's shadow memory does not fit"
    limits=
fi
for limit_mib in $limits; do
    rm -f "$WORK/limited.vxb"
    (ulimit -v $((limit_mib * 1024)) && cd "$WORK/mnt" && exec "$TOOL" Patients "$WORK/limited.vxb") \
        >"$WORK/limited.out" 2>"$WORK/limited.err" &
    tool_pid=$! most_threads=1
    while kill -0 "$tool_pid" 2>/dev/null; do
        threads=$(awk '/^Threads:/ {print $2}' "/proc/$tool_pid/status" 2>/dev/null || echo 1)
        (( ${threads:-1} > most_threads )) && most_threads=$threads
        sleep 0.05
    done
    status=0
    wait "$tool_pid" || status=$?
    [[ $status -eq 0 ]] || { cat "$WORK/limited.err"; fail "under a ${limit_mib} MiB address space the run ended with $status"; }
    [[ ! -s $WORK/limited.err ]] || { cat "$WORK/limited.err"; fail "under ${limit_mib} MiB the run wrote to standard error"; }
    cmp "$WORK/direct.vxb" "$WORK/limited.vxb" || fail "under ${limit_mib} MiB the index differs from the direct one"
    cmp "$WORK/direct.out" "$WORK/limited.out" || fail "under ${limit_mib} MiB the messages differ from the direct ones"
    (( most_threads > 1 )) || fail "under ${limit_mib} MiB the walk never fetched ahead with threads"
    echo "ok: same index and messages under ${limit_mib} MiB of address space, up to $most_threads threads"
done

signalled=0 most_threads=1
for run in $(seq 12); do
    rm -f "$WORK/stopped.vxb"
    "$TOOL" "$WORK/mnt/Patients" "$WORK/stopped.vxb" >/dev/null &
    tool_pid=$!
    sleep "0.$(( (run * 37) % 25 + 2 ))"
    # The walk's threads must be fetching ahead by now, or this proves nothing about them.
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$tool_pid/status" 2>/dev/null || echo 1)
    (( ${threads:-1} > most_threads )) && most_threads=$threads
    kill -TERM "$tool_pid" 2>/dev/null || true
    status=0
    wait "$tool_pid" || status=$?
    case $status in
        143) signalled=$((signalled + 1)) ;;
        0) ;;
        *) fail "run $run ended with status $status, neither by SIGTERM nor whole" ;;
    esac
    if [[ -e $WORK/stopped.vxb ]]; then
        # Whole records only, each the one the full run writes at that place.
        size=$(stat -c %s "$WORK/stopped.vxb")
        cmp -n "$size" "$WORK/stopped.vxb" "$WORK/direct.vxb" || fail "run $run: the index is not a prefix of the full one"
        [[ $size -eq 0 || $(tail -c 2 "$WORK/stopped.vxb" | od -An -c | tr -d ' ') == '\r\n' ]] ||
            fail "run $run: the index ends part-way through a record"
    fi
done
(( signalled >= 8 )) || fail "only $signalled of 12 runs were still going when signalled"
(( most_threads > 1 )) || fail "the walk never fetched ahead with threads"
echo "ok: $signalled of 12 runs ended by SIGTERM with up to $most_threads threads, each index whole records only"
