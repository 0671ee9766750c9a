#!/usr/bin/env bash
# Builds both packages and checks them as their users would meet them: lintian finds no error in the
# .deb and its binary is hardened; the .deb installs, its man page renders, its example schedule
# passes systemd-analyze, and the installed tool rebuilds the sample tree exactly as expected; the .zip
# holds the .exe and its text, and (where Wine is present) that .exe rebuilds the sample tree the same
# way. Run as root: the .deb is installed for the check and removed again however the check ends.
set -euo pipefail
cd "$(dirname "$0")/.."
package=rebuild-kzpatient-vxb
work=$(mktemp -d)
installed_here=
cleanup() {
    [[ -z $installed_here ]] || dpkg --purge "$package" >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# Removing the package afterwards must not take away a copy someone installed on purpose.
if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii'; then
    fail "$package is installed already; remove it first (dpkg -r $package): this check installs its own build and removes it"
fi
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install -y --no-install-recommends lintian)"

cmake --preset deb >/dev/null
cmake --build --preset deb
(cd build/deb && cpack -G DEB)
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

deb=$(ls build/deb/${package}_*.deb)
lintian --fail-on error "$deb" || fail "lintian found an error in $deb"
echo "ok: lintian finds no error in $deb"
# What lintian cannot see: the hardening the binary was built with. (Each listing is read whole
# before it is searched: grep -q on a pipe would end the lister early and fail the pipeline.)
commands=$(ninja -C build/deb -t commands rebuild_kzpatient_vxb)
grep -q -- '-D_FORTIFY_SOURCE=[23]' <<<"$commands" || fail "the package's build did not use -D_FORTIFY_SOURCE"
dpkg-deb -x "$deb" "$work/deb"
binary=$work/deb/usr/bin/rebuild_kzpatient_vxb
grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -d "$binary")" || fail "the binary is not linked with -z now"
grep -q __stack_chk_fail <<<"$(readelf -W --dyn-syms "$binary")" || fail "the binary is not built with the stack protector"
echo "ok: the binary is built with _FORTIFY_SOURCE, the stack protector and full RELRO"

installed_here=1
dpkg -i "$deb"
man -P cat rebuild_kzpatient_vxb >"$work/man.txt"
grep -q "EXIT STATUS" "$work/man.txt" || { echo "FAIL: the man page did not render" >&2; exit 1; }
echo "ok: man rebuild_kzpatient_vxb renders ($(wc -l <"$work/man.txt") lines)"
check_sample_rebuild installed /usr/bin/rebuild_kzpatient_vxb
examples=/usr/share/doc/$package/examples
if command -v systemd-analyze >/dev/null; then
    # verify warns about an unknown key and still ends with 0: any word from it is a failure.
    systemd-analyze verify "$examples/rebuild-kzpatient-index.service" "$examples/rebuild-kzpatient-index.timer" \
        >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; fail "systemd-analyze verify failed"; }
    [[ ! -s $work/verify.txt ]] || { cat "$work/verify.txt"; fail "systemd-analyze verify warns"; }
    echo "ok: systemd-analyze verify passes the example service and timer"
else
    echo "skipped: systemd-analyze is not installed (apt-get install -y systemd), the example units were not verified"
fi

# The nightly command README.txt gives schtasks, run as Task Scheduler would run it (Wine has no
# Task Scheduler to create it in): two runs append to one log, each with its start, messages and exit
# status; a run whose index cannot be opened logs status 3 and ends with it.
check_scheduled_line() {
    local kz=$WINEPREFIX/drive_c/kz task status=0
    local -a words broken
    task=$(sed -n 's/^  schtasks .* \/tr "\(.*\)"\r\{0,1\}$/\1/p' "$folder/README.txt")
    [[ $task == *'>>C:\kz\rebuild.log 2>&1'* ]] || fail "README.txt has no schtasks line that logs to C:\\kz\\rebuild.log"
    mkdir -p "$kz"
    cp "$folder/rebuild_kzpatient_vxb.exe" "$kz/"
    cp -r sample/Patients "$kz/Patients"
    read -r -a words <<<"$task"   # split as Task Scheduler hands it to cmd, without globbing
    wine "${words[@]}" || fail "the scheduled command ended with status $?"
    wine "${words[@]}" || fail "the scheduled command ended with status $?"
    cmp "$kz/Patients/KZPatients.vxb" sample/expected/KZPatients.vxb
    broken=("${words[@]//'C:\kz\Patients\KZPatients.vxb'/'C:\nofolder\KZPatients.vxb'}")
    wine "${broken[@]}" || status=$?
    [[ $status -eq 3 ]] || fail "the scheduled command ended with status $status where the tool ended with 3"
    sed 's/\r$//' "$kz/rebuild.log" >"$work/rebuild.log"
    [[ $(grep -c ' start *$' "$work/rebuild.log") -eq 3 && $(grep -c '^exit status 0 *$' "$work/rebuild.log") -eq 2 &&
       $(tail -n 1 "$work/rebuild.log") == 'exit status 3'* ]] || { cat "$work/rebuild.log"; fail "the log is not as README.txt says"; }
    grep -q 'could not find Verified in C:\\kz\\Patients\\PT003' "$work/rebuild.log" || fail "the log lacks the run's messages"
    echo "ok: README.txt's scheduled command appends each run's start, messages and exit status to its log"
}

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
    check_scheduled_line
    wineserver -k || true
else
    echo "skipped: wine is not installed, the zipped .exe was not run"
fi
