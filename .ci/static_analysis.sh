#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over every C++ source of the tree; any finding
# fails. The Win32 layer, the Win32 entry and the Windows test helper are analysed through the MinGW-w64
# headers, the fuzz targets through their clang build, everything else through the dev build's compile
# commands.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --preset windows >/dev/null
cmake --preset fuzz >/dev/null

# Findings go to standard output. clang also counts, on standard error, the warnings it kept out of
# the checks ("12 warnings generated."): noise that reads like trouble in a CI log, so only those
# count lines are dropped; anything else on standard error still shows.
tidy() {
    { xargs --no-run-if-empty -P "$(nproc)" -n 4 clang-tidy --quiet "$@" 2>&1 1>&3 |
        sed -E '/^[0-9]+ warnings? generated\.$/d' >&2; } 3>&1
}

git ls-files '*.cpp' | grep -vE '^((platform|tests)/win32/|fuzz/|driver/.*-win32\.cpp$)' | tidy -p build/dev
# clang brings its own intrinsics; of MinGW-w64 it takes the C++ library and the Windows headers.
mingw_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | head -n 1)
git ls-files 'platform/win32/*.cpp' 'tests/win32/*.cpp' 'driver/*-win32.cpp' | tidy -p build/windows \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ --extra-arg=-isystem"$mingw_cxx" \
    --extra-arg=-isystem"$mingw_cxx/x86_64-w64-mingw32" --extra-arg=-isystem/usr/x86_64-w64-mingw32/include
git ls-files 'fuzz/*.cpp' | tidy -p build/fuzz
echo "clang-tidy: no findings"

cppcheck_options=(--enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 --quiet
                  --std=c++20 --library=googletest --suppress=missingIncludeSystem -I .)
git ls-files '*.cpp' | grep -vE '^((platform|tests)/win32/|driver/.*-win32\.cpp$)' | xargs cppcheck "${cppcheck_options[@]}"
git ls-files 'platform/win32/*.cpp' 'tests/win32/*.cpp' 'driver/*-win32.cpp' | xargs cppcheck "${cppcheck_options[@]}" -D_WIN32 --suppress=missingInclude
echo "cppcheck: no findings"
