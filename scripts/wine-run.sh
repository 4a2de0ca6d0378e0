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

# Why a run never reached the program, or nothing. Wine ends a Windows program with its exit
# code modulo 256. A Unix signal (128 + n) means Wine itself was torn down, as `wineserver -k`
# does to every client of the prefix. The loader's own failures end with the low byte of an
# NTSTATUS and print nothing while WINEDEBUG is -all. And Wine's start-up ends with 1 and
# prints nothing when the server it tried to reach (or to start) failed it; a test program
# that ran always printed something.
launch_failure() {
    local status=$1 printed=$2
    case $status in
        1) [ "$printed" = 0 ] && echo "nothing printed" ;;
        23) echo "STATUS_NO_MEMORY (0xC0000017) while loading" ;;
        53) echo "STATUS_DLL_NOT_FOUND (0xC0000135)" ;;
        57) echo "STATUS_ENTRYPOINT_NOT_FOUND (0xC0000139)" ;;
        66) echo "STATUS_DLL_INIT_FAILED (0xC0000142)" ;;
        123) echo "STATUS_INVALID_IMAGE_FORMAT (0xC000007B)" ;;
        129 | 13[0-9] | 14[0-9] | 15[0-9])
            echo "ended by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))" ;;
    esac
}

# Runs wine once: sets status, printed (bytes of output) and seconds. Output goes on to the
# caller as it comes; a copy is counted so a run that printed nothing can be told apart.
capture=$(mktemp)
trap 'rm -f "$capture"' EXIT
run_once() {
    local started=$EPOCHREALTIME
    if [ -t 1 ]; then
        # A terminal stays a terminal for the program.
        status=0
        wine "$@" || status=$?
        printed=1
    else
        # The program writes to a file, never to a pipe of ours: a helper Wine starts on
        # demand (explorer.exe /desktop) inherits the program's output and outlives it, and
        # a reader waiting for end-of-file would wait for that helper. tail passes the output
        # on as it comes and ends, after the last of it, once the program has exited.
        : >"$capture"
        wine "$@" <&0 >"$capture" 2>&1 &
        local pid=$!
        tail -n +1 -s 0.1 -f --pid="$pid" "$capture"
        status=0
        wait "$pid" || status=$?
        printed=$(stat -c %s "$capture")
    fi
    seconds=$(awk "BEGIN { printf \"%.2f\", $EPOCHREALTIME - $started }")
}

program=$(basename "${1:-wine}")
start_server
run_once "$@"
reason=$(launch_failure "$status" "$printed")
if [ -z "$reason" ]; then
    [ "$status" -ne 0 ] && echo "wine-run: $program exited with $status after $seconds s"
    exit "$status"
fi

note="wine-run: $program did not start ($reason, exit code $status after $seconds s)"
echo "$note; launching it once more, with Wine's error messages on"
# CTest shows the output of failed tests only: a run that passed on its second launch is
# also noted where ./test.sh reports it.
[ -n "${VANTREL_LAUNCH_LOG:-}" ] && echo "$note: $*" >> "$VANTREL_LAUNCH_LOG"
start_server
WINEDEBUG=-all,err+all run_once "$@"
reason=$(launch_failure "$status" "$printed")
if [ -n "$reason" ]; then
    echo "wine-run: $program did not start again ($reason, exit code $status after $seconds s)"
elif [ "$status" -ne 0 ]; then
    echo "wine-run: $program exited with $status after $seconds s"
fi
exit "$status"
