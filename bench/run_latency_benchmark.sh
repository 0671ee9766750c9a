#!/usr/bin/env bash
# Times rebuild_kzpatient_vxb on a patient tree behind a slow file system: bench/latency_fs mirrors
# a generated tree and makes each request that would cross a network wait DELAY microseconds, with
# all kernel caching off. For each delay the tool runs with the index on the local disk and with the
# index on the slow file system too (in the patients folder, where it lies by default).
#
# usage: bench/run_latency_benchmark.sh [PATIENTS=2000] [RUNS=3]
#   TOOL      tool binary             (default build/release/rebuild_kzpatient_vxb)
#   BASELINE  a second tool binary to compare with; both run in alternating runs and the
#             ratio of their median times is printed (default: none)
#   DELAYS    delays in microseconds  (default "0 200 1000")
#   PLACES    where the index goes    (default "local slow")
#   GEN       tree generator          (default build/release/bench/make_patient_tree)
#   FS        latency file system     (default build/release/bench/latency_fs)
#   SEED      generator seed          (default 1)
#
# Each patient gives 2 procedure folders, so the default tree has 4,000 records. Requests per record
# are the file system's request counts of one run (taken by SIGUSR1 before and after it) divided by
# the records written, averaged over the runs. Peak memory is GNU time's max RSS (apt-get install
# -y time). Needs /dev/fuse and fusermount3 (apt-get install -y fuse3 libfuse3-dev, then rebuild).
#
# Every run's index must be byte-identical to the index the tool writes when it reads the tree
# directly, and its messages and exit status must be the same too: the script fails otherwise.
# The script only reports the times; it never fails on them.
set -euo pipefail

PATIENTS=${1:-2000}
RUNS=${2:-3}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=${TOOL:-$ROOT/build/release/rebuild_kzpatient_vxb}
BASELINE=${BASELINE:-}
GEN=${GEN:-$ROOT/build/release/bench/make_patient_tree}
FS=${FS:-$ROOT/build/release/bench/latency_fs}
DELAYS=${DELAYS:-0 200 1000}
PLACES=${PLACES:-local slow}
SEED=${SEED:-1}
KINDS=(lookup getattr opendir readdir open getxattr read flush create write setattr unlink
       release releasedir forget readlink listxattr statfs access fsync)

fail() { echo "FAIL: $*" >&2; exit 1; }

for bin in "$TOOL" "$GEN" "$FS" ${BASELINE:+"$BASELINE"}; do
    [[ -x $bin ]] || fail "$bin not found; build with: cmake --preset release && cmake --build --preset release"
done
command -v fusermount3 >/dev/null || fail "fusermount3 not found: apt-get install -y fuse3"
[[ -e /dev/fuse ]] || fail "/dev/fuse does not exist: FUSE is not available here"
/usr/bin/time -f %M true >/dev/null 2>&1 || fail "GNU time not found: apt-get install -y time"

WORK=$(mktemp -d)
SRC=$WORK/src
MNT=$WORK/mnt
FS_PID=

# Read from the mount table: a stat of a mount whose file system died fails, so mountpoint(1) would
# call it unmounted.
is_mounted() { awk -v m="$MNT" '$2 == m {found = 1} END {exit !found}' /proc/self/mounts; }

# Unmounts and waits for the file system to end; stops it by its PID if it does not.
unmount() {
    [[ -n $FS_PID ]] || return 0
    local i=0
    # A run that was stopped may still hold files open there; give it a moment.
    while is_mounted && (( i++ < 25 )); do
        fusermount3 -u "$MNT" 2>/dev/null || sleep 0.2
    done
    for ((i = 0; i < 50; i++)); do
        kill -0 "$FS_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$FS_PID" 2>/dev/null; then
        echo "latency_fs (PID $FS_PID) did not end after the unmount; stopping it" >&2
        kill "$FS_PID" 2>/dev/null || true
        sleep 1
        kill -KILL "$FS_PID" 2>/dev/null || true
    fi
    # A file system killed while mounted leaves a dead mount behind; detach it.
    if is_mounted; then fusermount3 -u -z "$MNT" 2>/dev/null || true; fi
    local status=0
    wait "$FS_PID" 2>/dev/null || status=$?
    FS_PID=
    return "$status"
}

cleanup() {
    local status=$?
    unmount || true
    if is_mounted; then
        echo "error: $MNT is still mounted; $WORK is left in place" >&2
    else
        rm -rf "$WORK"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_fs() {
    local delay=$1 i
    "$FS" --delay-us="$delay" --counts="$WORK/counts" "$SRC" "$MNT" 2>"$WORK/fs.log" &
    FS_PID=$!
    for ((i = 0; i < 100; i++)); do
        is_mounted && return 0
        kill -0 "$FS_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$WORK/fs.log" >&2
    fail "latency_fs did not mount $MNT"
}

# Copies the file system's current request counts to $1.
snapshot() {
    local i
    rm -f "$WORK/counts"
    kill -USR1 "$FS_PID" 2>/dev/null || fail "latency_fs (PID $FS_PID) is no longer running"
    for ((i = 0; i < 500; i++)); do
        [[ -f $WORK/counts ]] && { cp "$WORK/counts" "$1"; return 0; }
        sleep 0.01
    done
    fail "latency_fs wrote no counts after SIGUSR1"
}

# Replaces the patients folder's parent (mount point or source) by one name, so that messages
# through the mount compare with messages of a direct run.
normalise() {
    awk -v mnt="$MNT" -v src="$SRC" '
        function swap(line, from,    at) {
            while ((at = index(line, from)) > 0) line = substr(line, 1, at - 1) "<tree>" substr(line, at + length(from))
            return line
        }
        { print swap(swap($0, mnt), src) }'
}

index_path() { # root place
    if [[ $2 == local ]]; then echo "$WORK/index.vxb"; else echo "$1/Patients/KZPatients.vxb"; fi
}

# Runs binary $1 on tree root $2 with the index at place $3; leaves the index in $WORK/last.vxb,
# the normalised messages in $WORK/last.out, the exit status in $WORK/last.status.
run_tool() {
    local bin=$1 root=$2 place=$3 index status=0
    index=$(index_path "$root" "$place")
    rm -f "$WORK/index.vxb" "$SRC/Patients/KZPatients.vxb"
    /usr/bin/time -f %M -o "$WORK/rss" "$bin" "$root/Patients" "$index" >"$WORK/raw.out" || status=$?
    echo "$status" >"$WORK/last.status"
    normalise <"$WORK/raw.out" >"$WORK/last.out"
    cp "$index" "$WORK/last.vxb" 2>/dev/null || : >"$WORK/last.vxb"
    rm -f "$WORK/index.vxb" "$SRC/Patients/KZPatients.vxb"
}

# Fails loudly unless the last run wrote what the direct run of the tool wrote for that place.
check_last() { # what place
    local what=$1 place=$2 kept
    if cmp -s "$WORK/last.vxb" "$WORK/ref.vxb" && cmp -s "$WORK/last.out" "$WORK/ref-$place.out" &&
        cmp -s "$WORK/last.status" "$WORK/ref-$place.status"; then
        return 0
    fi
    kept=$(mktemp -d)
    cp "$WORK/last.vxb" "$WORK/last.out" "$WORK/last.status" "$kept/"
    cp "$WORK/ref.vxb" "$WORK/ref-$place.out" "$WORK/ref-$place.status" "$kept/"
    cmp "$WORK/last.vxb" "$WORK/ref.vxb" >&2 || true
    diff "$WORK/ref-$place.out" "$WORK/last.out" | head -n 20 >&2 || true
    fail "$what: index, messages or exit status differ from the direct run (files kept in $kept)"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "generating $PATIENTS patients (seed $SEED) in $SRC"
mkdir -p "$SRC" "$MNT"
"$GEN" "$SRC/Patients" "$PATIENTS" "$SEED" >/dev/null
sync

# The reference: the tool reading the tree directly. A baseline must agree with it.
run_tool "$TOOL" "$SRC" local
cp "$WORK/last.vxb" "$WORK/ref.vxb"
records=$(wc -l <"$WORK/ref.vxb")
(( records > 0 )) || fail "the direct run wrote an empty index"
echo "records in the index: $records"
for place in $PLACES; do
    run_tool "$TOOL" "$SRC" "$place"
    cp "$WORK/last.out" "$WORK/ref-$place.out"
    cp "$WORK/last.status" "$WORK/ref-$place.status"
    check_last "direct run, index $place" "$place"
    if [[ -n $BASELINE ]]; then
        run_tool "$BASELINE" "$SRC" "$place"
        check_last "baseline, direct run, index $place" "$place"
    fi
done

labels=(tool)
bins=("$TOOL")
if [[ -n $BASELINE ]]; then
    labels+=(baseline)
    bins+=("$BASELINE")
fi

# One line per timed run: delay place label ms rss count-of-each-kind...
: >"$WORK/results"
for delay in $DELAYS; do
    mount_fs "$delay"
    echo "delay $delay us: latency_fs mounted (PID $FS_PID)"
    if (( delay == 0 )); then
        for place in $PLACES; do
            for b in "${!bins[@]}"; do
                run_tool "${bins[$b]}" "$MNT" "$place"
                check_last "${labels[$b]}, delay 0 us, index $place, warm-up" "$place"
            done
        done
    fi
    for ((run = 1; run <= RUNS; run++)); do
        for place in $PLACES; do
            order=("${!bins[@]}")
            # Each run swaps which binary goes first, so neither always follows the other.
            (( run % 2 == 0 && ${#bins[@]} == 2 )) && order=(1 0)
            for b in "${order[@]}"; do
                snapshot "$WORK/before"
                t0=$(date +%s%N)
                run_tool "${bins[$b]}" "$MNT" "$place"
                t1=$(date +%s%N)
                snapshot "$WORK/after"
                check_last "${labels[$b]}, delay $delay us, index $place, run $run" "$place"
                ms=$(( (t1 - t0) / 1000000 ))
                counts=$(awk -v kinds="${KINDS[*]}" '
                    FNR == NR { before[$1] = $2; next }
                    { after[$1] = $2 }
                    END { n = split(kinds, k, " "); for (i = 1; i <= n; i++) printf " %d", after[k[i]] - before[k[i]] }
                ' "$WORK/before" "$WORK/after")
                echo "$delay $place ${labels[$b]} $ms $(tail -n 1 "$WORK/rss")$counts" >>"$WORK/results"
                printf '  run %d, index %-5s %-8s %8d ms\n' "$run" "$place" "${labels[$b]}" "$ms"
            done
        done
    done
    unmount || fail "latency_fs ended with an error; its log: $(cat "$WORK/fs.log")"
done

echo
echo "every run's index, messages and exit status matched the tool's direct run over the tree"
echo "$records records, $RUNS runs per row; times are medians, RSS the largest of the runs,"
echo "requests are per record (averaged over the runs); waited: requests that paid the delay"
echo
summary() { # delay place label -> "median_ms max_rss mean_count_of_each_kind..."
    local times
    mapfile -t times < <(awk -v d="$1" -v p="$2" -v l="$3" '$1 == d && $2 == p && $3 == l {print $4}' "$WORK/results")
    awk -v d="$1" -v p="$2" -v l="$3" -v med="$(median "${times[@]}")" '
        $1 == d && $2 == p && $3 == l {
            n++; if ($5 > rss) rss = $5
            for (i = 6; i <= NF; i++) sum[i] += $i
        }
        END { printf "%s %d", med, rss; for (i = 6; i <= NF; i++) printf " %.6f", sum[i] / n; print "" }
    ' "$WORK/results"
}

# Which kinds pay the delay, as latency_fs reports it with its counts.
declare -A WAITS
while read -r kind _ waits; do WAITS[$kind]=$waits; done <"$WORK/after"
printf '%-9s %-6s %-9s %10s %9s %8s %11s\n' delay index binary "median s" "req/rec" waited "max RSS KiB"
for delay in $DELAYS; do
    for place in $PLACES; do
        for label in "${labels[@]}"; do
            read -r med rss rest <<<"$(summary "$delay" "$place" "$label")"
            read -r -a perkind <<<"$rest"
            total=0 waited=0
            for i in "${!KINDS[@]}"; do
                total=$(awk -v a="$total" -v b="${perkind[$i]}" -v r="$records" 'BEGIN {print a + b / r}')
                if [[ ${WAITS[${KINDS[$i]}]} == 1 ]]; then
                    waited=$(awk -v a="$waited" -v b="${perkind[$i]}" -v r="$records" 'BEGIN {print a + b / r}')
                fi
            done
            printf '%-9s %-6s %-9s %10.2f %9.2f %8.2f %11d\n' "$delay us" "$place" "$label" \
                "$(awk -v m="$med" 'BEGIN {print m / 1000}')" "$total" "$waited" "$rss"
        done
        if [[ -n $BASELINE ]]; then
            read -r tmed _ <<<"$(summary "$delay" "$place" tool)"
            read -r bmed _ <<<"$(summary "$delay" "$place" baseline)"
            awk -v t="$tmed" -v b="$bmed" 'BEGIN {printf "%-26s baseline/tool: %.2fx\n", "", (t > 0) ? b / t : 0}'
        fi
    done
done

echo
echo "requests per record by kind (kinds that occurred):"
shown=()
for i in "${!KINDS[@]}"; do
    col=$((i + 6))
    if awk -v c="$col" '$c > 0 {found = 1} END {exit !found}' "$WORK/results"; then shown+=("$i"); fi
done
printf '%-9s %-6s %-9s' delay index binary
for i in "${shown[@]}"; do printf ' %9s' "${KINDS[$i]}"; done
echo
for delay in $DELAYS; do
    for place in $PLACES; do
        for label in "${labels[@]}"; do
            read -r _ _ rest <<<"$(summary "$delay" "$place" "$label")"
            read -r -a perkind <<<"$rest"
            printf '%-9s %-6s %-9s' "$delay us" "$place" "$label"
            for i in "${shown[@]}"; do
                printf ' %9.4f' "$(awk -v b="${perkind[$i]}" -v r="$records" 'BEGIN {print b / r}')"
            done
            echo
        done
    done
done
