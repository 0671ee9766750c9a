#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under Wine) over the same trees and checks that they
# write the same index bytes, print the same messages and end with the same status. The Windows
# console writes each LF as CR LF; that is undone before the messages are compared.
# usage: windows_parity.sh LINUX_TOOL WINDOWS_EXE TREE_GENERATOR SAMPLE_PATIENTS_FOLDER
set -euo pipefail
linux_tool=$(realpath "$1") windows_exe=$(realpath "$2") generator=$(realpath "$3") sample=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The generator's names mix letter case, digits, "_", "-" and blanks; the extra folders put "_" and
# "-" where sorting by upper-cased names and sorting by bytes disagree.
mkdir -p "$work/generated"
"$generator" "$work/generated/Patients" 150 11 >/dev/null
for name in _first zz_last Mixed_Case mixed-Dash MIXED2 a_b aB a-b A0 Z_9 z9; do
    mkdir -p "$work/generated/Patients/$name/Visit_$name"
    printf '[Procedure]\r\nPatientName=%s\r\nRecorderID=1\r\n[Recorder]\r\n' "$name" \
        >"$work/generated/Patients/$name/ActiveProcedure.vxp"
    printf '[Procedure]\nPatientName=%s visit\n' "$name" >"$work/generated/Patients/$name/Visit_$name/ActiveProcedure.vxp"
done
mkdir -p "$work/sample"
cp -R "$sample" "$work/sample/Patients"

failures=0
for tree in sample generated; do
    for build in linux windows; do
        cp -R "$work/$tree" "$work/$tree-$build"
    done
    linux_status=0 windows_status=0
    (cd "$work/$tree-linux" && "$linux_tool" Patients index.vxb >../$tree-linux.out) || linux_status=$?
    (cd "$work/$tree-windows" && wine "$windows_exe" Patients index.vxb >../$tree-windows.raw) || windows_status=$?
    sed 's/\r$//' "$work/$tree-windows.raw" >"$work/$tree-windows.out"
    records=$(cat "$work/$tree-linux/index.vxb" 2>/dev/null | wc -l)
    if [[ $linux_status -ne $windows_status ]] ||
        ! cmp "$work/$tree-linux/index.vxb" "$work/$tree-windows/index.vxb" ||
        ! cmp "$work/$tree-linux.out" "$work/$tree-windows.out"; then
        echo "FAIL: $tree: the builds differ (status $linux_status and $windows_status)"
        failures=$((failures + 1))
    else
        echo "ok: $tree: $records records, $(wc -c <"$work/$tree-linux.out") bytes of messages, status $linux_status on both"
    fi
done
exit $((failures > 0))
