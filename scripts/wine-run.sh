#!/usr/bin/env bash
# Runs a Windows program in the project's Wine prefix; CTest's emulator for every test.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

# A lingering server avoids 'connection reset' failures and slow start-up between
# back-to-back test processes; it answers 2 when one already runs. The prefix's own
# processes (services.exe, ...) are started from a process whose output goes nowhere,
# or they would hold this test's output pipe open. flock -o: no daemon inherits the lock.
start_server() {
    flock -o "$WINEPREFIX/.vantrel-server.lock" bash -c '
        if wineserver -p30 >/dev/null 2>&1; then
            wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
        fi'
}

# Why a status means the program never ran, or nothing. Wine ends a Windows program with its
# exit code modulo 256; a Unix signal (128 + n) means Wine itself was torn down, as a
# `wineserver -k` on the prefix does to every client; the loader's own failures end with
# the low byte of an NTSTATUS and print nothing while WINEDEBUG is -all.
launch_failure() {
    case $1 in
        23) echo "STATUS_NO_MEMORY (0xC0000017) while loading" ;;
        53) echo "STATUS_DLL_NOT_FOUND (0xC0000135)" ;;
        57) echo "STATUS_ENTRYPOINT_NOT_FOUND (0xC0000139)" ;;
        66) echo "STATUS_DLL_INIT_FAILED (0xC0000142)" ;;
        123) echo "STATUS_INVALID_IMAGE_FORMAT (0xC000007B)" ;;
        129|13[0-9]|14[0-9]|15[0-9]) echo "ended by signal $(kill -l $(($1 - 128)) 2>/dev/null || echo $(($1 - 128)))" ;;
    esac
}

start_server
program=$(basename "${1:-wine}")
started=$EPOCHREALTIME
status=0
wine "$@" || status=$?
reason=$(launch_failure $status)
if [ -z "$reason" ]; then
    # The exit code and time in the test's output tell a program that never ran from a test
    # that failed (a gtest program always prints before it exits).
    [ $status -ne 0 ] && echo "wine-run: $program exited with $status after" \
        "$(awk "BEGIN { printf \"%.2f\", $EPOCHREALTIME - $started }") s" >&2
    exit $status
fi

echo "wine-run: $program did not start: $reason, exit code $status; launching it once more" \
     "with Wine's error messages on" >&2
start_server
status=0
WINEDEBUG=-all,err+all wine "$@" || status=$?
reason=$(launch_failure $status)
[ -n "$reason" ] && echo "wine-run: $program did not start again: $reason, exit code $status" >&2
exit $status
