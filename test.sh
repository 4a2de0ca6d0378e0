#!/usr/bin/env bash
# Installs what is missing, builds the dependencies, the Wine prefix and the project,
# then runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
build=${VANTREL_BUILD:-$root/build}

# A persistent server for the whole run; the prefix's own processes are started from a
# process whose output goes nowhere, or CTest would wait for their inherited pipes.
wineserver -p
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
# Discovery lists each test program's tests under Wine. A program whose list came back
# empty is listed once more; one still empty fails the run rather than passing unseen.
discover() {
    (cd "$build" && ctest -N >/dev/null)
    local empty=0
    for list in "$build"/*_tests.cmake; do
        [ -e "$list" ] || continue
        if ! grep -q add_test "$list"; then
            echo "test.sh: no tests discovered in $(basename "$list")" >&2
            rm -f "$list"
            empty=1
        fi
    done
    return $empty
}
discover || discover || { echo "test.sh: test discovery failed" >&2; wineserver -k 2>/dev/null; exit 1; }
status=0
(cd "$build" && ctest -j"$(nproc)" --timeout 300 --output-on-failure "$@") || status=$?
wineserver -k 2>/dev/null || true
exit $status
