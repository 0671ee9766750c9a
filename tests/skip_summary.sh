#!/usr/bin/env bash
# Printed by ctest after the tests (CTEST_CUSTOM_POST_TEST): what did not run, from the records
# report_skips.sh wrote, and the one install line that would run what a missing package keeps from
# running. Only packages not yet installed are named, so a skip no package cures (a /dev/fuse this
# user may not open, a case only the other system can stage) shows its reason and no install line.
#
# usage: skip_summary.sh RECORD_FOLDER
set -uo pipefail
folder=$1
shopt -s nullglob
records=("$folder"/*.txt)
if [[ ${#records[@]} -eq 0 ]]; then
    echo "Skip summary: every test ran, none was skipped."
    exit 0
fi

field() { sed -n "s/^$1: //p" "$2"; }
installed() { [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]; }

# Entries skipped for the same reason share one line.
missing=()
reasons=()
declare -A names
for record in "${records[@]}"; do
    name=$(basename "$record" .txt)
    note=$(field note "$record")
    skipped_cases=$(grep -c '^case: ' "$record")
    if [[ $(field entry "$record") ]]; then
        lines=$(field entry "$record" | head -n 1)
    elif [[ -n $note ]]; then
        lines="$skipped_cases of $(field cases "$record") cases, $note"
    else
        lines=$(field case "$record" | sort -u)
    fi
    while IFS= read -r reason; do
        [[ -n ${names[$reason]+set} ]] || reasons+=("$reason")
        names[$reason]+="${names[$reason]:+, }$name"
    done <<<"$lines"
    for package in $(field packages "$record"); do
        if ! installed "$package" && [[ " ${missing[*]} " != *" $package "* ]]; then
            missing+=("$package")
        fi
    done
done
echo "Skip summary: what did not run here"
for reason in "${reasons[@]}"; do
    echo "  ${names[$reason]}: $reason"
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "To run them (as root): apt-get install -y --no-install-recommends ${missing[*]}"
fi
echo "Each skipped case with its reason: $folder/"
