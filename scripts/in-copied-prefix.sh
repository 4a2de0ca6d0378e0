#!/usr/bin/env bash
# Runs a command in a fresh copy of the clean Wine prefix, for tests that change what the
# whole prefix shares: services, HKLM/HKCR values, fixed folders and pipe names, installed
# packages. The copy gets a persistent Wine server of its own (services under Wine's service
# manager die without one); afterwards the server is ended and the copy removed, also when
# the command fails, times out or the script is interrupted.
#
#   scripts/in-copied-prefix.sh [--timeout SECONDS] COMMAND [ARGS...]
#
# COMMAND sees WINEPREFIX and VANTREL_WINEPREFIX set to the copy, so scripts/wine-run.sh
# runs Windows programs there. The clean prefix is VANTREL_CLEAN_PREFIX, by default the
# cached one that scripts/make-prefix.sh made. CTest tests use it through
# vantrel_machine_test() in CMakeLists.txt, which also takes the one resource lock.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

limit=600
if [ "${1:-}" = --timeout ]; then
    limit=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: in-copied-prefix.sh [--timeout SECONDS] COMMAND [ARGS...]" >&2; exit 2; }
clean=${VANTREL_CLEAN_PREFIX:-$VANTREL_CACHE/wineprefix}
if [ ! -f "$clean/.vantrel-ready" ]; then
    echo "in-copied-prefix: no clean prefix in $clean (scripts/make-prefix.sh makes it)" >&2
    exit 1
fi
copies=${TMPDIR:-/tmp}

# Ends a copy's server (bounded) and removes the copy.
remove_copy() {
    WINEPREFIX=$1 wineserver -k >/dev/null 2>&1
    WINEPREFIX=$1 timeout 30 wineserver -w >/dev/null 2>&1
    rm -rf "$1"
}

# A run killed outright (SIGKILL) cannot clean up after itself: the next run removes copies
# whose owning process is gone.
for old in "$copies"/vantrel-prefix.*; do
    [ -d "$old" ] || continue
    owner=${old#"$copies"/vantrel-prefix.}
    owner=${owner%%.*}
    kill -0 "$owner" 2>/dev/null || remove_copy "$old"
done

copy=$(mktemp -d "$copies/vantrel-prefix.$$.XXXXXX")
trap 'remove_copy "$copy"' EXIT
trap 'exit 143' TERM INT HUP
cp -a --reflink=auto "$clean/." "$copy/" || { echo "in-copied-prefix: copying $clean failed" >&2; exit 1; }
rm -f "$copy/.vantrel-server.lock"
export WINEPREFIX=$copy VANTREL_WINEPREFIX=$copy

# The prefix's own processes (services.exe, ...) are started from a process whose output
# goes nowhere, or they would hold the caller's output pipes open.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

status=0
timeout --kill-after=10 "$limit" "$@" || status=$?
[ $status -eq 124 ] && echo "in-copied-prefix: '$*' did not end within $limit s" >&2
exit $status
