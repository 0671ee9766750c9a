#!/usr/bin/env bash
# The Windows build under Wine opens each folder of the tree once: it lists a folder and reads its
# identity (for the link-cycle check) through the same handle, since on a file share every open is a
# round trip. Counted from Wine's trace of the files it opens (WINEDEBUG=+file), serially and with the
# threads started at once, on a small tree that holds a link back to the patients folder.
#
# usage: folder_opens_wine.sh WINDOWS_EXE TREE_GENERATOR
# Runs in the Wine prefix and server the environment names (WINEPREFIX).
set -euo pipefail
windows_exe=$(realpath "$1") generator=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/var/tmp}/folder_opens.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$generator" "$work/Patients" 5 2 >/dev/null
# Listed as a folder, and opened to be listed, but cut by the cycle check: its identity is the
# patients folder's.
ln -s ../Patients "$work/Patients/Back"
folders=$(($(find "$work/Patients" -type d | wc -l) + 1))

# The name of every file or folder Wine was asked to open, as its trace shows it.
opened_names() {
    grep -E 'trace:file:Nt(Create|Open)File ' "$1" | grep -oE 'name=L"[^"]*"' || true
}

failures=0
for threads_at_once in 0 1; do
    trace=$work/trace.$threads_at_once
    status=0
    (cd "$work" && KZ_TEST_THREADS_AT_ONCE=$threads_at_once WINEDEBUG=+file \
        wine "$windows_exe" Patients index.vxb) </dev/null >"$work/out" 2>"$trace" || status=$?
    if [[ $(opened_names "$trace" | wc -l) -eq 0 ]]; then
        echo "skipped: this Wine writes no trace of the files it opens (WINEDEBUG=+file)"
        exit 0
    fi
    # A folder is opened by its path with a closing backslash; the procedure files and the index are not.
    folder_opens=$(opened_names "$trace" | grep -cE '\\Patients(\\[^"]*)?\\"' || true)
    distinct=$(opened_names "$trace" | grep -E '\\Patients(\\[^"]*)?\\"' | sort -u | wc -l)
    name="threads_at_once=$threads_at_once"
    if [[ $status -eq 0 && $folder_opens -eq $folders && $distinct -eq $folders ]]; then
        echo "ok: $name: $folder_opens opens for $folders folders"
    else
        echo "FAIL: $name: status $status, $folder_opens opens of $distinct distinct folders, $folders folders listed"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
