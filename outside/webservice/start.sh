#!/usr/bin/env bash
# Starts the web-service stand-in in the background for a test run (CTest fixture set-up).
# Usage: start.sh STATE_DIR   -> STATE_DIR/port (written by the server once it listens)
#                                STATE_DIR/pid  (the server's process id, for stop.sh)
#                                STATE_DIR/server.log (its own output)
# The server stops by itself after its lifetime even when stop.sh never runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${1:?usage: start.sh STATE_DIR}
mkdir -p "$state"

# A server left by an earlier run that never cleaned up is stopped first, by its own pid.
"$here/stop.sh" "$state" || true
rm -f "$state/port"

# setsid and no inherited descriptors: CTest must not wait for the server's output.
setsid /usr/bin/python3 "$here/server.py" --port-file "$state/port" \
    --lifetime "${VANTREL_WEBSERVICE_LIFETIME:-3600}" --idle "${VANTREL_WEBSERVICE_IDLE:-900}" \
    </dev/null >"$state/server.log" 2>&1 &
pid=$!
echo "$pid" >"$state/pid"

for _ in $(seq 1 100); do
    if [ -s "$state/port" ]; then
        echo "web-service stand-in: pid $pid, http://127.0.0.1:$(cat "$state/port")/"
        exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
echo "web-service stand-in did not start; its output:" >&2
cat "$state/server.log" >&2 || true
kill "$pid" 2>/dev/null || true
exit 1
