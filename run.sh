#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the system under Wine:
#   the web-service stand-in (outside/webservice) plays the maker's web service;
#   in a fresh copy of the clean Wine prefix (services installed in the cached prefix would
#   stay there for later test runs) the coordinator is pointed at the stand-in, installed
#   and started under Wine's service manager; a pipe client registers and asks for a
#   session; the coordinator is stopped and uninstalled; the stand-in is stopped by its pid,
#   the copy's Wine server is ended and the copy removed. Nothing is left running.
# Each step prints one line of outcome; a failed step ends the run, and the clean-up runs
# whatever happened.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${VANTREL_BUILD:-$root/build}

# The steps below run inside the copied prefix (scripts/in-copied-prefix.sh re-runs this
# script with --flow): WINEPREFIX is the copy.
readonly ServiceName=VantrelMailSvc
readonly Coordinator="$build/VantrelMailService.exe"
readonly Probe="$build/pipeprobe.exe"
readonly CoordinatorPipe='\\.\pipe\Vantrel Mail Service'
# Records of the coordinator's pipe, plain (the probe enciphers them): a registration as
# "RunScript", then a session request.
readonly RegisterRecord=55410200 # magic 0x4155, type 2
readonly RegisterSize=2c000000   # 44 bytes
readonly RegisterName=52756e536372697074 # "RunScript"
readonly SessionRecord=55410e0008000000

say() { printf 'run: %-24s %s\n' "$1" "$2"; }
fail() { say "$1" "FAILED: $2"; exit 1; }

# A wine command whose output lands in a file ($work/last): the services it starts inherit
# the handles, and a pipe would never end.
wine_quiet() { wine "$@" </dev/null >"$work/last" 2>&1; }
last_line() { tr -d '\r' <"$work/last" | grep -v '^$' | tail -n 1; }

service_state() {
    wine_quiet sc query "$ServiceName" || true
    tr -d '\r' <"$work/last" | awk '/STATE/ { print $4; exit }'
}

# Polls `sc query` until the service shows the state, at most 60 times 0.5 s.
wait_for_state() {
    local state=$1 i
    for i in $(seq 1 60); do
        [ "$(service_state)" = "$state" ] && return 0
        sleep 0.5
    done
    return 1
}

point_at_stand_in() {
    wine_quiet reg add 'HKLM\SOFTWARE\Vantrel\Quenfold' /v DefaultsServer /t REG_SZ \
        /d "127.0.0.1:$port" /f || fail "point at stand-in" "$(last_line)"
    say "point at stand-in" "DefaultsServer = 127.0.0.1:$port"
}

# Runs the coordinator with a switch; the step fails unless it printed the expected line.
coordinator_switch() {
    local step=$1 switch=$2 expected=$3
    wine_quiet "$Coordinator" "$switch" || true
    grep -q "$expected" "$work/last" || fail "$step" "$(last_line)"
}

install_coordinator() {
    coordinator_switch install /install "Service successfully installed."
    installed=1
    say "install" "$(last_line)"
}

start_coordinator() {
    coordinator_switch start /start "Service successfully started."
    wait_for_state RUNNING || fail "start" "not RUNNING after 30 s ($(service_state))"
    say "start" "RUNNING"
}

# One connection: register, then ask for the session (the first login takes two HTTP
# exchanges, so the probe waits longer than its 1 s).
ask_for_session() {
    local register="$RegisterRecord$RegisterSize$RegisterName"
    register+=$(printf '0%.0s' $(seq 1 $(((33 - ${#RegisterName} / 2) * 2 + 6))))
    wine_quiet "$Probe" "$CoordinatorPipe" --timeout=30000 "record:$register" read "record:$SessionRecord" read ||
        fail "register and ask" "$(last_line)"
    local answers
    answers=$(tr -d '\r' <"$work/last" | grep '^ANSWER ' | cut -d' ' -f2) || true
    [ "$(wc -l <<<"$answers")" -eq 2 ] || fail "register and ask" "$(tr -d '\r' <"$work/last" | tr '\n' ' ')"
    say "register" "$(describe "$(sed -n 1p <<<"$answers")")"
    say "ask for session" "$(describe "$(sed -n 2p <<<"$answers")")"
}

# An answer record in words: its type and what it carries.
describe() {
    /usr/bin/python3 - "$1" <<'EOF'
import struct, sys
record = bytes.fromhex(sys.argv[1])
magic, kind, size = struct.unpack_from('<HHI', record)
if kind == 3:
    print('registered, status %d (answer %s)' % (struct.unpack_from('<I', record, 8)[0], sys.argv[1]))
elif kind == 15:
    session, = struct.unpack_from('<Q', record, 8)
    print('session id 0x%016X, key %s' % (session, record[16:32].hex()))
elif kind == 1:
    print('error %d' % struct.unpack_from('<I', record, 8))
else:
    print('answer of type %d: %s' % (kind, sys.argv[1]))
EOF
}

stop_coordinator() {
    coordinator_switch stop /stop "Service successfully stopped."
    wait_for_state STOPPED || fail "stop" "not STOPPED after 30 s ($(service_state))"
    say "stop" "STOPPED"
}

uninstall_coordinator() {
    coordinator_switch uninstall /uninstall "Service successfully deleted."
    installed=0
    say "uninstall" "$(last_line)"
}

# In the copied prefix: what a failed step left is undone before the copy goes.
flow() {
    port=$1
    work=$(mktemp -d)
    installed=0
    trap 'flow_cleanup' EXIT
    point_at_stand_in
    install_coordinator
    start_coordinator
    ask_for_session
    stop_coordinator
    uninstall_coordinator
}

flow_cleanup() {
    if [ "$installed" = 1 ]; then
        wine_quiet "$Coordinator" /stop || true
        wait_for_state STOPPED || true
        wine_quiet "$Coordinator" /uninstall || true
        say "clean-up" "coordinator stopped and uninstalled"
    fi
    rm -rf "$work"
}

if [ "${1:-}" = --flow ]; then
    source "$root/scripts/env.sh"
    flow "$2"
    exit 0
fi

"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
echo

state=$(mktemp -d)
cleanup() {
    "$root/outside/webservice/stop.sh" "$state" && say "stop stand-in" "stopped"
    rm -rf "$state"
}
trap cleanup EXIT

started=$("$root/outside/webservice/start.sh" "$state") || fail "start stand-in" "see $state/server.log"
say "start stand-in" "${started#web-service stand-in: }"
# WinINet's system settings under Wine come from http_proxy.
unset http_proxy HTTP_PROXY
status=0
"$root/scripts/in-copied-prefix.sh" --timeout 300 "$0" --flow "$(cat "$state/port")" || status=$?
say "Wine prefix" "copy removed, its server ended"
exit $status
