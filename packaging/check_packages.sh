#!/usr/bin/env bash
# Builds both packages and checks them as their users would meet them: the .deb installs, its man
# page renders, and the installed tool rebuilds the sample tree exactly as expected; the .zip holds
# the .exe and its text, and (where Wine is present) that .exe rebuilds the sample tree the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release
(cd build/release && cpack -G DEB)
cmake --preset windows >/dev/null
cmake --build --preset windows
(cd build/windows && cpack -G ZIP)

# Rebuilds the sample tree with the given command and compares index, messages and status.
check_sample_rebuild() {
    local label=$1; shift
    local status=0
    "$@" 'sample\Patients' "$work/$label.vxb" >"$work/$label.out" || status=$?
    [[ $status -eq 0 ]] || { echo "FAIL: $label ended with status $status" >&2; exit 1; }
    cmp "$work/$label.vxb" sample/expected/KZPatients.vxb
    cmp "$work/$label.out" sample/expected/output.txt
    echo "ok: $label rebuilds the sample index"
}

dpkg -i build/release/rebuild-kzpatient-vxb_*.deb
man -P cat rebuild_kzpatient_vxb >"$work/man.txt"
grep -q "EXIT STATUS" "$work/man.txt" || { echo "FAIL: the man page did not render" >&2; exit 1; }
echo "ok: man rebuild_kzpatient_vxb renders ($(wc -l <"$work/man.txt") lines)"
check_sample_rebuild installed /usr/bin/rebuild_kzpatient_vxb

zip=$(ls build/windows/rebuild_kzpatient_vxb-*-windows-x86_64.zip)
(cd "$work" && cmake -E tar xf "$OLDPWD/$zip")
folder="$work/$(basename "$zip" .zip)"
[[ -f $folder/rebuild_kzpatient_vxb.exe && -f $folder/README.txt ]] || { echo "FAIL: $zip lacks the .exe or README.txt" >&2; exit 1; }
echo "ok: $zip holds rebuild_kzpatient_vxb.exe and README.txt"
if command -v wine >/dev/null; then
    export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
    wine wineboot --init >/dev/null 2>&1 </dev/null
    # The Windows console writes each LF as CR LF; the expected output is the tool's own LF text.
    windows_tool() { wine "$folder/rebuild_kzpatient_vxb.exe" "$@" | sed 's/\r$//'; }
    check_sample_rebuild zipped windows_tool
    wineserver -k || true
else
    echo "skipped: wine is not installed, the zipped .exe was not run"
fi
