#!/usr/bin/env bash
# Runs one test entry and notes what of it did not run, for the summary printed after the tests
# (skip_summary.sh). ctest shows a skipped entry only as "***Skipped" and never shows the cases a
# Google Test program skipped inside an entry that passed; this keeps both where the summary finds
# them.
#
# usage: report_skips.sh RECORD PACKAGES NOTE COMMAND...
#   RECORD    file this entry's skips are written to (nothing is written when nothing was skipped)
#   PACKAGES  the Debian packages that would run what this entry skips ("" when none would)
#   NOTE      what the cases skipped inside the entry are, said once for all of them
#
# The contract a test keeps to be reported:
#   - a whole entry that cannot run prints one line on standard output that starts with "skipped: ",
#     followed by its reason, and ends with status 0;
#   - a Google Test program skips a case with GTEST_SKIP() << reason; its XML report (GTEST_OUTPUT,
#     set here) gives the count and each reason.
# The entry's output and exit status are passed on unchanged.
set -uo pipefail
record=$1 packages=$2 note=$3
shift 3
mkdir -p "$(dirname "$record")"
rm -f "$record"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The output goes to a file, not a pipe: servers a test leaves to its fixture's cleanup (wineserver)
# would hold a pipe open past the test's end.
GTEST_OUTPUT="xml:$work/report.xml" "$@" >"$work/output" 2>&1 </dev/null
status=$?
cat "$work/output"

entry_reasons=$(grep -E '^skipped: ' "$work/output" | sed 's/^skipped: //')
case_reasons=
cases=0
if [[ -f $work/report.xml ]]; then
    cases=$(grep -m1 -oE '<testsuites tests="[0-9]+"' "$work/report.xml" | grep -oE '[0-9]+' || echo 0)
    # A skip message is "FILE:LINE" and the reason on the lines after it, escaped for XML.
    case_reasons=$(grep -oE '<skipped message="[^"]*"' "$work/report.xml" |
        sed -E 's/^<skipped message="[^"]*&#x0A;//; s/^<skipped message="//; s/"$//; s/&#x0A;/ /g;
                s/&quot;/"/g; s/&apos;/'"'"'/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
fi
if [[ -n $entry_reasons || -n $case_reasons ]]; then
    {
        echo "packages: $packages"
        echo "note: $note"
        echo "cases: $cases"
        [[ -z $entry_reasons ]] || sed 's/^/entry: /' <<<"$entry_reasons"
        [[ -z $case_reasons ]] || sed 's/^/case: /' <<<"$case_reasons"
    } >"$record"
fi
exit "$status"
