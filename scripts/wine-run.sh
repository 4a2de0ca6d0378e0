#!/usr/bin/env bash
# Runs a Windows program in the project's Wine prefix; CTest's emulator for every test.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# A lingering server avoids 'connection reset' failures and slow start-up between
# back-to-back test processes; it answers 2 when one already runs. The prefix's own
# processes (services.exe, ...) are started from a process whose output goes nowhere,
# or they would hold this test's output pipe open. flock -o: no daemon inherits the lock.
flock -o "$WINEPREFIX/.vantrel-server.lock" bash -c '
    if wineserver -p30 >/dev/null 2>&1; then
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    fi'
exec wine "$@"
