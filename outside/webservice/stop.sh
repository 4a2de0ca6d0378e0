#!/usr/bin/env bash
# Stops the web-service stand-in that start.sh started in STATE_DIR, by the pid it recorded.
# Usage: stop.sh STATE_DIR
set -uo pipefail
state=${1:?usage: stop.sh STATE_DIR}
[ -f "$state/pid" ] || exit 0
pid=$(cat "$state/pid")
rm -f "$state/pid"
# Only our own server: the recorded pid may have been reused since.
if [[ "$pid" =~ ^[0-9]+$ ]] && grep -q "webservice/server.py" "/proc/$pid/cmdline" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
fi
rm -f "$state/port"
exit 0
