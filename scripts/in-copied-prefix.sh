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
# runs Windows programs there, and VANTREL_EVENTLOG_LINES, the Windows path (Z:\...) of the
# file where the event-log entries of the copy's services land as Wine's debug lines (see
# prefix-copy.sh; testing/EventLogLines reads them). The clean prefix is
# VANTREL_CLEAN_PREFIX, the one that scripts/make-prefix.sh made and nothing runs in. CTest
# tests use it through vantrel_machine_test() in CMakeLists.txt, which also takes the one
# resource lock.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

limit=600
if [ "${1:-}" = --timeout ]; then
    limit=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: in-copied-prefix.sh [--timeout SECONDS] COMMAND [ARGS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/prefix-copy.sh"

prefix_copy_make || exit 1
copy=$PREFIX_COPY
trap 'prefix_copy_remove "$copy"' EXIT
trap 'exit 143' TERM INT HUP
eventlog=$copy/eventlog.txt
export VANTREL_EVENTLOG_LINES="Z:${eventlog//\//\\}"
prefix_copy_serve "$eventlog"

status=0
timeout --kill-after=10 "$limit" "$@" || status=$?
[ $status -eq 124 ] && echo "in-copied-prefix: '$*' did not end within $limit s" >&2
exit $status
