#!/usr/bin/env bash
# Peak memory of rebuild_kzpatient_vxb on a procedure file of 100 MiB: 99 MiB of long lines before the
# [Procedure] section, more long lines inside it, and the keys at its very end. The tool reads a
# procedure file in small pieces, so its memory must not grow with the file.
#
# usage: bench/check_large_file_memory.sh [TOOL]
#   TOOL  tool binary (default build/release/rebuild_kzpatient_vxb; this script builds nothing:
#         cmake --preset release && cmake --build --preset release)
#   The tree goes under $TMPDIR (default /tmp) and is removed afterwards.
#
# Fails (non-zero) only when the run is wrong: exit status, output or index record. The peak memory
# (maximum resident set size, as GNU time reports it) is only reported, against the 6 MiB target.
# It needs GNU time: /usr/bin/time (on Debian/Ubuntu: apt-get install -y time).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=${1:-$ROOT/build/release/rebuild_kzpatient_vxb}
TARGET_KIB=6144

[[ -x $TOOL ]] || { echo "error: $TOOL not found or not executable; build it with: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
TOOL=$(readlink -f "$TOOL")

gnu_time=
if [[ -x /usr/bin/time ]] && /usr/bin/time -v true >/dev/null 2>&1; then
    gnu_time=/usr/bin/time
else
    echo "note: peak memory needs GNU time at /usr/bin/time; install it with: apt-get install -y time" >&2
fi

TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
mkdir -p "$TREE/Patients/PT1"
file=$TREE/Patients/PT1/ActiveProcedure.vxp

# A line of 65,521 bytes with its CR LF: no multiple of the 1023-byte pieces the lines are read in.
long_line() { # prefix
    local fill=$((65521 - 2 - ${#1}))
    printf '%s%s\r' "$1" "$(head -c "$fill" /dev/zero | tr '\0' x)"
}
line_bytes=65521
filler_lines=$(( (99 << 20) / line_bytes ))

keys=(PatientName RecorderID PatientDOB PatientPhone PhysicianID PhysicianName PatientEnrolled
      EndOfProcedureDate Edited Reported Verified CurrentRecorderSerialNo PatientID)
values=(large 7 1961-04-12 555-0100 D17 "Dr Adams" "2024-03-01 09:30" 2024-03-02 1 0 0 SN-4411 ID-large)

# yes writes in big blocks, so the 100 MiB take well under a second; it is read through a process
# substitution, so that its end by SIGPIPE does not count as a failure.
head -n "$filler_lines" < <(yes "$(long_line '[Notes] PatientName=before-the-section ')") >"$file"
{
    printf '[Procedure]\r\n'
    head -n 16 < <(yes "$(long_line 'Remark=')")
    for i in "${!keys[@]}"; do
        printf '%s=%s\r\n' "${keys[i]}" "${values[i]}"
    done
} >>"$file"

expected=$(IFS='^'; printf '%s' "${values[*]}")
printf '%s^"\\PT1"\r\n' "$expected" >"$TREE/expected.vxb"

echo "procedure file: $(stat -c %s "$file") bytes"

status=0
cd "$TREE"
if [[ -n $gnu_time ]]; then
    "$gnu_time" -v -o "$TREE/time.txt" "$TOOL" Patients out.vxb >"$TREE/output.txt" || status=$?
else
    "$TOOL" Patients out.vxb >"$TREE/output.txt" || status=$?
fi

failed=0
if (( status != 0 )); then
    echo "FAIL: the tool ended with status $status, expected 0" >&2
    failed=1
fi
if [[ -s $TREE/output.txt ]]; then
    echo "FAIL: the tool printed messages, expected none:" >&2
    cat -A "$TREE/output.txt" >&2
    failed=1
fi
if ! cmp -s "$TREE/expected.vxb" "$TREE/out.vxb"; then
    echo "FAIL: wrong index; expected:" >&2
    cat -A "$TREE/expected.vxb" >&2
    echo "got:" >&2
    if [[ -e $TREE/out.vxb ]]; then cat -A "$TREE/out.vxb" >&2; else echo "(no index file)" >&2; fi
    failed=1
fi
if (( failed == 0 )); then
    echo "record: correct"
fi

if [[ -n $gnu_time ]]; then
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$TREE/time.txt")
    verdict=$(( rss <= TARGET_KIB ? 1 : 0 ))
    printf 'tool max RSS: %s KiB (%.2f MiB)   (target <= %s KiB: %s)\n' "$rss" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" \
        "$TARGET_KIB" "$( ((verdict)) && echo met || echo missed)"
else
    echo "tool max RSS: n/a - needs GNU time: apt-get install -y time   (target <= $TARGET_KIB KiB)"
fi
exit "$failed"
