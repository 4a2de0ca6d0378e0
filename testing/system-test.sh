#!/usr/bin/env bash
# End-to-end tests of the whole system under Wine (CTest SystemTest.*, under the machine lock;
# VANTREL_BUILD names the build). Each case fails with the output of what it ran:
#   flow                 ./run.sh --no-build --quiet prints nothing and passes (its own checks
#                        are the run's); a second run right after passes the same way, step
#                        by step; after each, nothing it made remains, and the clean prefix is
#                        unchanged
#   without-coordinator  the anti-spam service and the updater, started while the coordinator
#                        is installed but not running, end STOPPED with exit code 1062; the
#                        trap's clean-up uninstalls all three and leaves nothing behind
#   interrupted          a run ended by SIGTERM while the coordinator runs: the trap stops and
#                        uninstalls it and leaves nothing behind
#   name-taken           each service started while another process holds its pipe's name (an
#                        instance made first, then the server mutex held): each writes an
#                        entry naming the pipe and why; the coordinator and the anti-spam
#                        service end STOPPED with exit code 1062, the updater runs (its
#                        "Running" entry follows) without the pipe
#   coordinator-outage   the coordinator stops while the updater runs; an updater entry written
#                        then is lost; once the coordinator is started again, the updater's
#                        next entry is in the event log
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/env.sh"

# The steps of a whole run, in order.
readonly RunSteps="prefix|stand-in|settings|sample package|install coordinator|start coordinator|\
install antispam|start antispam|install updater|start updater|classify mail|register|ask for session|\
install package|event log|stand-in requests|run's uploads|stop updater|stop antispam|stop coordinator|\
uninstall updater|uninstall antispam|uninstall coordinator|stop stand-in|end Wine server"
# Each run gets at most this long; its own trap still cleans up at the limit.
readonly RunLimit=240

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Processes whose environment names the prefix: its server, services.exe, the services.
prefix_processes() {
    local environ
    for environ in /proc/[0-9]*/environ; do
        { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1" && echo "${environ//[^0-9]/}"
    done
    return 0
}

# What the record names is gone: the work folder, the prefix copy and every process of its
# Wine server (they may take a moment to exit once killed: polled for at most 10 s), the
# stand-in.
nothing_remains() {
    local record=$1 kind what left i
    [ -s "$record" ] || { fail "the run recorded nothing it made"; return; }
    while read -r kind what; do
        case $kind in
            work) [ ! -e "$what" ] || fail "the work folder $what remains" ;;
            prefix)
                [ ! -e "$what" ] || fail "the prefix copy $what remains"
                for i in $(seq 1 50); do
                    left=$(prefix_processes "$what")
                    [ -z "$left" ] && break
                    sleep 0.2
                done
                [ -z "$left" ] || fail "processes of $what remain: $(echo $left)"
                ;;
            stand-in)
                if kill -0 "$what" 2>/dev/null && grep -q "webservice/server.py" "/proc/$what/cmdline" 2>/dev/null; then
                    fail "the stand-in (pid $what) still runs"
                fi
                ;;
            *) fail "unknown record line: $kind $what" ;;
        esac
    done <"$record"
}

readonly CleanPrefix=$VANTREL_CLEAN_PREFIX

# The clean prefix that every copy comes from: names, sizes, times and modes of its files.
template_fingerprint() {
    find "$CleanPrefix" -printf '%P %s %T@ %m\n' | sort | sha256sum
}

# What a run would leave in a prefix it wrote to: the services, the settings, the programs,
# the sample package.
template_traces() {
    local name
    for name in VantrelMailSvc VantrelQuenfold VantrelMailUpdate DefaultsServer StatisticsServer; do
        grep -l -F "$name" "$CleanPrefix"/*.reg 2>/dev/null | sed "s|\$| holds $name|"
    done
    for name in "drive_c/Vantrel Sample" "drive_c/Program Files/Vantrel/Quenfold/VantrelMailService.exe"; do
        [ -e "$CleanPrefix/$name" ] && echo "$name exists"
    done
    return 0
}

# Runs a command with SYSTEM_RECORD set to a fresh record: sets status, output and record.
run_recorded() {
    record=$(mktemp)
    status=0
    output=$(SYSTEM_RECORD=$record timeout --kill-after=30 $RunLimit "$@" 2>&1) || status=$?
}

case_flow() {
    local before traces steps
    before=$(template_fingerprint)
    traces=$(template_traces)

    run_recorded "$root/run.sh" --no-build --quiet
    [ $status = 0 ] || fail "the first run ended with $status"
    [ -z "$output" ] || fail "the quiet run printed something"
    echo "$output"
    nothing_remains "$record"
    rm -f "$record"

    run_recorded "$root/run.sh" --no-build
    [ $status = 0 ] || fail "the second run ended with $status"
    echo "$output"
    steps=$(grep '^run: ' <<<"$output" | cut -c6-28 | sed 's/ *$//' | paste -sd '|')
    [ "$steps" = "$RunSteps" ] || fail "the second run's steps were: $steps"
    ! grep -q FAILED <<<"$output" || fail "a step of the second run failed"
    nothing_remains "$record"
    rm -f "$record"

    [ "$(template_traces)" = "$traces" ] || fail "the runs left traces in the clean prefix: $(template_traces)"
    # Unless the other tests were pointed at the clean prefix itself (they change it), the
    # whole of it must be as it was.
    if [ "$(realpath "$WINEPREFIX")" != "$(realpath "$CleanPrefix")" ]; then
        [ "$(template_fingerprint)" = "$before" ] || fail "the clean prefix changed"
    fi
}

case_without_coordinator() {
    run_recorded bash "${BASH_SOURCE[0]}" run-without-coordinator
    echo "$output"
    [ $status = 0 ] || fail "the run ended with $status"
    grep -q "start antispam .*STOPPED with exit code 1062" <<<"$output" || fail "the anti-spam service did not end with 1062"
    grep -q "start updater .*STOPPED with exit code 1062" <<<"$output" || fail "the updater did not end with 1062"
    grep -q "clean-up .*updater uninstalled, antispam uninstalled, coordinator uninstalled" <<<"$output" ||
        fail "the clean-up did not uninstall the three services"
    nothing_remains "$record"
    rm -f "$record"
}

# The coordinator is installed, never started: the other two must not run without it.
run_without_coordinator() {
    SYSTEM_LABEL=test
    source "$root/scripts/system.sh"
    system_begin
    system_prefix && system_stand_in && system_settings &&
        system_install "${SYSTEM_SERVICES[@]}" && system_start antispam 1062 && system_start updater 1062 || exit 1
    local state
    state=$(system_state coordinator)
    [ "${state% *}" = STOPPED ] || { echo "the coordinator is $state"; exit 1; }
    # The trap undoes the rest.
    exit 0
}

case_interrupted() {
    run_recorded bash "${BASH_SOURCE[0]}" run-interrupted
    echo "$output"
    [ $status = 143 ] || fail "the run ended with $status, not by its SIGTERM (143)"
    ! grep -q "still running" <<<"$output" || fail "the run went on after SIGTERM"
    grep -q "clean-up .*coordinator stopped, coordinator uninstalled" <<<"$output" ||
        fail "the clean-up did not stop and uninstall the coordinator"
    grep -q "end Wine server .*removed" <<<"$output" || fail "the clean-up did not end the Wine server"
    nothing_remains "$record"
    rm -f "$record"
}

run_interrupted() {
    SYSTEM_LABEL=test
    source "$root/scripts/system.sh"
    system_begin
    system_prefix && system_stand_in && system_settings && system_install coordinator &&
        system_start coordinator || exit 1
    kill -TERM $$
    echo "still running after SIGTERM"
    exit 0
}

case_name_taken() {
    run_recorded bash "${BASH_SOURCE[0]}" run-name-taken
    echo "$output"
    [ $status = 0 ] || fail "the run ended with $status"
    local taken name
    for name in coordinator antispam; do
        [ "$(grep -c "start $name .*STOPPED with exit code 1062" <<<"$output")" = 2 ] ||
            fail "the $name did not end with 1062 both times"
    done
    for taken in instance mutex; do
        grep -q "name taken ($taken) .*coordinator: entry" <<<"$output" || fail "no coordinator entry ($taken)"
        grep -q "name taken ($taken) .*antispam: entry" <<<"$output" || fail "no anti-spam entry ($taken)"
        grep -q "name taken ($taken) .*updater: entry" <<<"$output" || fail "no updater entry ($taken)"
    done
    nothing_remains "$record"
    rm -f "$record"
}

# Takes NAME's pipe by HOW (instance, mutex) with the squatter tool in the background; it lets
# go once the file SYSTEM_WORK/release exists (squat_release).
squat() {
    local name=$1 how=$2 out
    out="$SYSTEM_WORK/squatter-$name-$how.txt"
    rm -f "$SYSTEM_WORK/release"
    timeout --kill-after=5 300 wine "$SYSTEM_BUILD/namesquatter.exe" "${PIPE[$name]}" "$how" \
        "$(system_windows_path "$SYSTEM_WORK/release")" --limit=240 </dev/null >"$out" 2>&1 &
    SQUATTER=$!
    system_poll 60 grep -qs "^holding" "$out" || { echo "the squatter did not take ${PIPE[$name]}: $(cat "$out")"; return 1; }
}

squat_release() {
    touch "$SYSTEM_WORK/release"
    wait "$SQUATTER"
}

# The entry of NAME's service for a name taken by HOW, as Wine's debug line shows it (with
# its backslashes doubled, so only the part after the pipe's path is looked for).
taken_entry() {
    local name=$1 how=$2 why
    case $how in
        instance) why="an instance of the pipe was made by another process." ;;
        mutex) why="pipe/${PIPE[$name]##*\\} is held by another process." ;;
    esac
    case $name in
        updater) echo "$why The updater runs its schedule without its pipe." ;;
        *) echo "$why The service does not start." ;;
    esac
}

run_name_taken() {
    SYSTEM_LABEL=test
    source "$root/scripts/system.sh"
    declare -gA PIPE=([coordinator]='\\.\pipe\Vantrel Mail Service' [antispam]='\\.\pipe\Vantrel Quenfold Service'
        [updater]='\\.\pipe\Vantrel Quenfold Updater Service')
    system_begin
    system_prefix && system_stand_in && system_settings && system_install "${SYSTEM_SERVICES[@]}" || exit 1
    local how entry running
    for how in instance mutex; do
        squat coordinator $how && system_start coordinator 1062 || exit 1
        entry=$(taken_entry coordinator $how)
        system_wait_eventlog "$entry" 30 || { echo "no entry \"$entry\""; exit 1; }
        system_say "name taken ($how)" "coordinator: entry \"$entry\""
        squat_release
    done
    system_start coordinator || exit 1
    for how in instance mutex; do
        squat antispam $how && system_start antispam 1062 || exit 1
        entry=$(taken_entry antispam $how)
        system_wait_eventlog "$entry" 30 || { echo "no entry \"$entry\""; exit 1; }
        system_say "name taken ($how)" "antispam: entry \"$entry\""
        squat_release

        running=$(system_eventlog | grep -c "^info Running$")
        squat updater $how && system_start updater || exit 1
        entry=$(taken_entry updater $how)
        system_wait_eventlog "$entry" 30 || { echo "no entry \"$entry\""; exit 1; }
        # The schedule's worker logs "Running" once it has given up the pipe.
        system_poll 30 eval '[ "$(system_eventlog | grep -c "^info Running$")" -gt '"$running"' ]' ||
            { echo "the updater did not log Running"; exit 1; }
        system_say "name taken ($how)" "updater: entry \"$entry\", then \"Running\""
        system_stop updater || exit 1
        squat_release
    done
    # The trap undoes the rest.
    exit 0
}

case_coordinator_outage() {
    run_recorded bash "${BASH_SOURCE[0]}" run-coordinator-outage
    echo "$output"
    [ $status = 0 ] || fail "the run ended with $status"
    nothing_remains "$record"
    rm -f "$record"
}

# An install request for a package that does not exist: the updater answers it after writing
# its warning and error entries, which name the package.
ask_install() {
    local out
    out=$(system_wine "$SYSTEM_BUILD/pipeprobe.exe" '\\.\pipe\Vantrel Quenfold Updater Service' \
        --timeout=10000 "text:Install:${1//\\/\\\\}" readtext) || true
    grep -q '^ANSWER InstallResult:' <<<"$out" || { system_fail "install $1" "answered: $out"; return 1; }
    system_say "install $1" "${out#ANSWER }"
}

run_coordinator_outage() {
    SYSTEM_LABEL=test
    source "$root/scripts/system.sh"
    system_begin
    system_prefix && system_stand_in && system_settings && system_install coordinator updater &&
        system_start coordinator && system_start updater || exit 1
    system_wait_eventlog "info Running" 10 || { system_fail "event log" "no start entry of the updater"; exit 1; }
    system_stop coordinator && ask_install 'C:\outage-down.msi' && system_start coordinator &&
        ask_install 'C:\outage-back.msi' || exit 1
    system_wait_eventlog 'outage-back.msi' 10 ||
        { system_fail "event log" "no entry after the restart: $(system_eventlog | tr '\n' '|')"; exit 1; }
    ! system_eventlog_has 'outage-down.msi' || { system_fail "event log" "an entry of the downtime came through"; exit 1; }
    system_say "event log" "the entry after the restart is there, the downtime's is not"
    # The trap undoes the rest.
    exit 0
}

case ${1:-} in
    flow) case_flow ;;
    without-coordinator) case_without_coordinator ;;
    interrupted) case_interrupted ;;
    name-taken) case_name_taken ;;
    coordinator-outage) case_coordinator_outage ;;
    run-name-taken) run_name_taken ;;
    run-without-coordinator) run_without_coordinator ;;
    run-interrupted) run_interrupted ;;
    run-coordinator-outage) run_coordinator_outage ;;
    *) echo "usage: system-test.sh flow|without-coordinator|interrupted|name-taken|coordinator-outage" >&2; exit 2 ;;
esac
if [ $failures -gt 0 ]; then
    echo "system-test $1: $failures failed"
    exit 1
fi
echo "system-test $1: passed"
