#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under Wine) over the same trees and checks that they
# write the same index, print the same messages and end with the same status. Two differences are
# Windows's own and undone before comparing: its console writes each LF as CR LF, and it writes a path
# (the index's folder field, a message on redirected output) in the ANSI code page, "?" for each
# character the code page lacks, where the Linux build writes the path's UTF-8 bytes. The values taken
# from procedure files are the same bytes on both.
# usage: windows_parity.sh LINUX_TOOL WINDOWS_EXE TREE_GENERATOR SAMPLE_PATIENTS_FOLDER CODE_PAGE
# CODE_PAGE is the one Wine runs under in this environment (1252 for en_US.UTF-8, 1251 for ru_RU.UTF-8).
set -euo pipefail
linux_tool=$(realpath "$1") windows_exe=$(realpath "$2") generator=$(realpath "$3") sample=$(realpath "$4")
code_page=$5
if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
    echo "skipped: the locale ${LC_ALL:-${LANG:-(unset)}} of code page $code_page is not installed (locale-gen)"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the Windows build writes of a path, from the UTF-8 the Linux build writes: each character in
# the code page, "?" for one it lacks. $1: whole (every line is a path's text, as messages are) or
# folder (only each index line's last field, the folder field, which follows the last ^").
in_code_page() {
    perl -MEncode -ne '
        BEGIN { $cp = "cp" . shift @ARGV; $mode = shift @ARGV; binmode STDOUT; }
        my $line = $_;
        my $convert = sub { encode($cp, decode("UTF-8", $_[0]), sub { "?" }) };
        if ($mode eq "whole") { print $convert->($line); next; }
        my $at = rindex($line, "^\"");
        print $at < 0 ? $line : substr($line, 0, $at) . $convert->(substr($line, $at));
    ' "$code_page" "$1"
}

# The generator's names mix letter case, digits, "_", "-" and blanks; the extra folders put "_" and
# "-" where sorting by upper-cased names and sorting by bytes disagree, and add names inside and
# outside the code page (each patient's name, a value, is the folder's name in UTF-8 on both builds).
mkdir -p "$work/generated"
"$generator" "$work/generated/Patients" 150 11 >/dev/null
for name in _first zz_last Mixed_Case mixed-Dash MIXED2 a_b aB a-b A0 Z_9 z9 \
    Café Cafe Müller Łukasz Lukasz Дмитрий €uro 東京 "Smile😀" $'Rene\xcc\x81e'; do
    mkdir -p "$work/generated/Patients/$name/Visit_$name"
    printf '[Procedure]\r\nPatientName=%s\r\nRecorderID=1\r\n[Recorder]\r\n' "$name" \
        >"$work/generated/Patients/$name/ActiveProcedure.vxp"
    printf '[Procedure]\nPatientName=%s visit\n' "$name" >"$work/generated/Patients/$name/Visit_$name/ActiveProcedure.vxp"
done
mkdir -p "$work/sample"
cp -R "$sample" "$work/sample/Patients"

# The tool never ends with status 1, but Wine does when, now and then, it fails to start a program
# (seen on a loaded machine): such a start, with nothing written, is tried again up to twice, and said.
# Any other status, or status 1 with output, counts as the tool's.
run_windows() { # tree
    local status attempt
    for attempt in 1 2 3; do
        status=0
        (cd "$work/$1-windows" && wine "$windows_exe" Patients index.vxb >../$1-windows.raw) || status=$?
        if [[ $status -ne 1 || -s $work/$1-windows.raw || -s $work/$1-windows/index.vxb || $attempt -eq 3 ]]; then
            return $status
        fi
        echo "note: $1: Wine ended the Windows build with status 1 before it wrote anything (start $attempt); starting it again"
    done
}

failures=0
for tree in sample generated; do
    for build in linux windows; do
        cp -R "$work/$tree" "$work/$tree-$build"
    done
    linux_status=0 windows_status=0
    (cd "$work/$tree-linux" && "$linux_tool" Patients index.vxb >../$tree-linux.out) || linux_status=$?
    run_windows "$tree" || windows_status=$?
    sed 's/\r$//' "$work/$tree-windows.raw" >"$work/$tree-windows.out"
    in_code_page folder <"$work/$tree-linux/index.vxb" >"$work/$tree-linux.expected.vxb"
    in_code_page whole <"$work/$tree-linux.out" >"$work/$tree-linux.expected.out"
    records=$(wc -l <"$work/$tree-linux/index.vxb")
    converted=$(diff "$work/$tree-linux/index.vxb" "$work/$tree-linux.expected.vxb" | grep -c '^<' || true)
    if [[ $linux_status -ne $windows_status ]] ||
        ! cmp "$work/$tree-linux.expected.vxb" "$work/$tree-windows/index.vxb" ||
        ! cmp "$work/$tree-linux.expected.out" "$work/$tree-windows.out"; then
        echo "FAIL: $tree: the builds differ (status $linux_status and $windows_status)"
        failures=$((failures + 1))
    else
        echo "ok: $tree: $records records ($converted with a folder name converted to code page $code_page)," \
            "$(wc -c <"$work/$tree-linux.out") bytes of messages, status $linux_status on both"
    fi
done
exit $((failures > 0))
