#!/usr/bin/env bash
# Installs what is missing, builds the dependencies, the Wine prefix and the project,
# then runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh"
"$root/fuzz/run.sh"
source "$root/scripts/env.sh"
build=${VANTREL_BUILD:-$root/build}

# A persistent server for the whole run; the prefix's own processes are started from a
# process whose output goes nowhere, or CTest would wait for their inherited pipes.
# A server already running for the prefix (./run.sh, a tool run a moment ago) is used as
# it is and left running at the end; only a server started here is ended here.
server=0
wineserver -p || server=$?
case $server in
    0) trap 'wineserver -k 2>/dev/null || true' EXIT ;;
    2) echo "test.sh: using the Wine server already running for $WINEPREFIX (wineserver -k ends it)" ;;
    *) echo "test.sh: wineserver -p failed with $server for $WINEPREFIX" >&2; exit 1 ;;
esac
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
# Launches that failed and were run once more (scripts/wine-run.sh) are listed at the end.
export VANTREL_LAUNCH_LOG="$build/launch-failures.log"
rm -f "$VANTREL_LAUNCH_LOG"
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
discover || discover || { echo "test.sh: test discovery failed" >&2; exit 1; }
status=0
(cd "$build" && ctest -j"$(nproc)" --timeout 300 --output-on-failure "$@") || status=$?
if [ -s "$VANTREL_LAUNCH_LOG" ]; then
    echo "test.sh: these launches failed and were run once more:"
    cat "$VANTREL_LAUNCH_LOG"
fi
exit $status
