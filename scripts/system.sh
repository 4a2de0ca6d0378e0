# Sourced: the whole system under Wine, as steps that a script calls in order. ./run.sh (its
# run and --bench), its end-to-end test (testing/system-test.sh) and the load test use it.
#
# Contract. Source it from bash after the build (VANTREL_BUILD, else build/); it sources
# scripts/env.sh. Every step prints one line with its outcome (system_say) and answers 0, or
# says "FAILED: <why>" and answers 1; the caller decides whether to go on (./run.sh stops).
# Each wait is bounded and each Wine command limited in time, so no step can hang. The steps
# go in the order listed; each needs what the steps above it made.
#
#   system_begin             SYSTEM_WORK, a fresh work folder, and the EXIT trap: whatever
#                            ends the script, system_end undoes what is still up. Call first.
#                            A script with an EXIT trap of its own calls system_end there.
#   system_prefix            a fresh copy of the clean prefix (SYSTEM_PREFIX, exported as
#                            WINEPREFIX) with its persistent server; its first process runs with
#                            WINEDEBUG=-all,+eventlog and its stderr in SYSTEM_WINE_LOG, which
#                            every service inherits: event-log entries are read from there.
#   system_stand_in          the web-service stand-in (outside/webservice) on a free port:
#                            SYSTEM_PORT, SYSTEM_URL ("http://127.0.0.1:<port>"), SYSTEM_STAND_IN_PID.
#   system_settings          with `wine reg add`, under HKLM\SOFTWARE\Vantrel\Quenfold:
#                            "DefaultsServer" and "StatisticsServer" (the stand-in), "UpdateURL"
#                            (the sample manifest on it), Versions "Antispam" =
#                            SYSTEM_SAMPLE_BEFORE; checks that no "IdleTimeout" is set. The
#                            key's existence is also what makes the updater open its pipe.
#   system_stamp_statistics  "StatisticsLastSentUtc" = now, so no statistics upload runs today.
#   system_sample_package    builds sample/package.wxs (version SYSTEM_SAMPLE_VERSION), signs
#                            it under a throw-away certificate, puts it in the prefix at
#                            SYSTEM_PACKAGE (a Windows path) and publishes it on the stand-in
#                            with a manifest that offers it (SYSTEM_MANIFEST_URL).
#   system_install NAME...   copies each program, with the stand-in DLL it loads, into
#                            SYSTEM_PROGRAM_FOLDER in the prefix and installs it as a service.
#   system_start NAME [CODE] starts the service and waits for RUNNING; with CODE, for STOPPED
#                            with that exit code instead (a start that must fail).
#   system_stop NAME         stops the service; waits for STOPPED with exit code 0.
#   system_uninstall NAME... removes the services.
#   system_stop_stand_in     stops the stand-in by its own pid.
#   system_end_prefix        ends the prefix's Wine server (this prefix only), removes the copy.
#   system_end [STATUS]      what is still up, in order: stops the running services (updater,
#                            anti-spam service, coordinator) and uninstalls them, stops the
#                            stand-in, ends the server; then removes SYSTEM_WORK. Lines only
#                            for what it had to undo. Runs from the trap; may run earlier.
# NAME is coordinator, antispam or updater (SYSTEM_SERVICES, in start order).
#
# Helpers: system_wine [--timeout S] ARGS... (a Wine command, handles redirected, its output
# on stdout once it ended; 60 s unless told), system_state NAME ("RUNNING 0", "STOPPED 1062",
# "NONE" when not installed), system_wait_state NAME STATE CODE SECONDS, system_poll SECONDS
# COMMAND... (COMMAND again every 0.1 s until it succeeds), system_eventlog
# (the texts of the entries so far, one a line: "<info|warning|error> <text>"; Wine prints
# each insertion string of an entry on a line of its own, the coordinator's number before its
# text; "\r\n" and "\\" stay written out as Wine writes them, and Wine cuts a text after
# about 290 characters, ending it in "..."), system_wait_eventlog TEXT SECONDS (a text
# containing TEXT), system_reg_value KEY VALUE (a value's data as `wine reg query` shows it),
# system_get PATH (a GET from the stand-in), system_windows_path PATH (a Unix path as Wine's
# Z: sees it).
#
# Settings: SYSTEM_LABEL heads the lines ("system"); SYSTEM_QUIET=1 keeps the lines in
# SYSTEM_WORK/steps.log and prints them only when the script ends with a failure;
# SYSTEM_RECORD=<file> gets a line for each thing made ("work <path>", "prefix <path>",
# "stand-in <pid>"), so a test can check afterwards that nothing of it remains.

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$VANTREL_ROOT/scripts/prefix-copy.sh"

SYSTEM_BUILD=${VANTREL_BUILD:-$VANTREL_ROOT/build}
SYSTEM_LABEL=${SYSTEM_LABEL:-system}
SYSTEM_SERVICES=(coordinator antispam updater)
declare -gA SYSTEM_PROGRAM=([coordinator]=VantrelMailService.exe [antispam]=Junkwatch.exe
    [updater]=RadidozArozAdarode.exe)
declare -gA SYSTEM_SERVICE=([coordinator]=VantrelMailSvc [antispam]=VantrelQuenfold [updater]=VantrelMailUpdate)
# The stand-in each program loads from its own folder.
declare -gA SYSTEM_BESIDE=([coordinator]=QuenfoldCredentials.dll [antispam]=Junksieve.dll [updater]=)
SYSTEM_PROGRAM_FOLDER='C:\Program Files\Vantrel\Quenfold'
SYSTEM_SETTINGS_KEY='HKLM\SOFTWARE\Vantrel\Quenfold'
SYSTEM_SAMPLE_BEFORE=1.0
SYSTEM_SAMPLE_VERSION=1.1
SYSTEM_PACKAGE='C:\Vantrel Sample\antispam-1.1.msi'
SYSTEM_WORK=
SYSTEM_PREFIX=
SYSTEM_STAND_IN=
declare -ga SYSTEM_INSTALLED=()

system_say() {
    local line
    line=$(printf '%s: %-22s %s' "$SYSTEM_LABEL" "$1" "$2")
    if [ "${SYSTEM_QUIET:-0}" = 1 ] && [ -n "$SYSTEM_WORK" ]; then
        echo "$line" >>"$SYSTEM_WORK/steps.log"
    else
        echo "$line"
    fi
}

system_fail() {
    system_say "$1" "FAILED: $2"
    return 1
}

system_record() {
    [ -n "${SYSTEM_RECORD:-}" ] && echo "$1" >>"$SYSTEM_RECORD"
    return 0
}

system_windows_path() {
    local path=$1
    echo "Z:${path//\//\\}"
}

# The Unix path of a path in the prefix's drive C:.
system_prefix_path() {
    local path=${1#C:\\}
    echo "$SYSTEM_PREFIX/drive_c/${path//\\//}"
}

system_wine() {
    local limit=60 out status=0
    if [ "$1" = --timeout ]; then
        limit=$2
        shift 2
    fi
    [ -n "$SYSTEM_WORK" ] || { echo "system_wine: system_begin first"; return 1; }
    # Into a file, never a pipe: whatever the command starts may keep its handles.
    out=$(mktemp "$SYSTEM_WORK/wine.XXXXXX")
    timeout --kill-after=5 "$limit" wine "$@" </dev/null >"$out" 2>&1 || status=$?
    tr -d '\r' <"$out"
    rm -f "$out"
    return $status
}

system_last_line() {
    grep -v '^$' | tail -n 1
}

system_begin() {
    local old owner
    # Work folders of runs killed outright: their stand-ins are stopped by pid.
    for old in "${TMPDIR:-/tmp}"/vantrel-system.*; do
        [ -d "$old" ] || continue
        owner=${old#"${TMPDIR:-/tmp}"/vantrel-system.}
        owner=${owner%%.*}
        kill -0 "$owner" 2>/dev/null && continue
        "$VANTREL_ROOT/outside/webservice/stop.sh" "$old/webservice"
        rm -rf "$old"
    done
    SYSTEM_WORK=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-system.$$.XXXXXX")
    system_record "work $SYSTEM_WORK"
    # WinINet under Wine takes its proxy from http_proxy, as Python does: the services
    # inherit the first process's environment, and both reach the stand-in directly.
    unset http_proxy HTTP_PROXY no_proxy
    trap 'system_end $?' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    trap 'exit 129' HUP
}

system_prefix() {
    prefix_copy_make 2>"$SYSTEM_WORK/prefix.err" ||
        { system_fail "prefix" "$(cat "$SYSTEM_WORK/prefix.err")"; return 1; }
    SYSTEM_PREFIX=$PREFIX_COPY
    system_record "prefix $SYSTEM_PREFIX"
    SYSTEM_WINE_LOG=$SYSTEM_WORK/wine.log
    prefix_copy_serve "$SYSTEM_WINE_LOG" || { system_fail "prefix" "the Wine server did not start"; return 1; }
    system_say "prefix" "fresh copy $SYSTEM_PREFIX, persistent server, event log lines in wine.log"
}

system_stand_in() {
    local state=$SYSTEM_WORK/webservice started
    SYSTEM_STAND_IN=$state
    started=$("$VANTREL_ROOT/outside/webservice/start.sh" "$state" 2>&1) ||
        { system_fail "stand-in" "$(echo "$started" | tail -n 3 | tr '\n' ' ')"; return 1; }
    SYSTEM_PORT=$(cat "$state/port")
    SYSTEM_URL=http://127.0.0.1:$SYSTEM_PORT
    SYSTEM_STAND_IN_PID=$(cat "$state/pid")
    SYSTEM_MANIFEST_URL=$SYSTEM_URL/updates/sample/manifest.xml
    system_record "stand-in $SYSTEM_STAND_IN_PID"
    system_say "stand-in" "pid $SYSTEM_STAND_IN_PID, $SYSTEM_URL/"
}

system_stop_stand_in() {
    [ -n "$SYSTEM_STAND_IN" ] || return 0
    "$VANTREL_ROOT/outside/webservice/stop.sh" "$SYSTEM_STAND_IN"
    if kill -0 "$SYSTEM_STAND_IN_PID" 2>/dev/null &&
        grep -q "webservice/server.py" "/proc/$SYSTEM_STAND_IN_PID/cmdline" 2>/dev/null; then
        system_fail "stop stand-in" "pid $SYSTEM_STAND_IN_PID still runs"
        return 1
    fi
    SYSTEM_STAND_IN=
    system_say "stop stand-in" "stopped (pid $SYSTEM_STAND_IN_PID)"
}

# A GET from the stand-in, printed; fails on any status but 200.
system_get() {
    /usr/bin/python3 - "$SYSTEM_URL$1" <<'EOF'
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=10) as answer:
    sys.stdout.buffer.write(answer.read())
EOF
}

# A POST of a file's bytes to the stand-in (the updates route stores them).
system_post() {
    /usr/bin/python3 - "$SYSTEM_URL$1" "$2" <<'EOF'
import sys, urllib.request
with open(sys.argv[2], 'rb') as body:
    request = urllib.request.Request(sys.argv[1], data=body.read(), method='POST')
with urllib.request.urlopen(request, timeout=10) as answer:
    answer.read()
EOF
}

# The data of a registry value as `wine reg query` shows it; fails when it is absent.
system_reg_value() {
    local out
    out=$(system_wine reg query "$1" /v "$2") || return 1
    awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print; found = 1 } END { exit !found }' <<<"$out"
}

system_reg_add() {
    local out
    out=$(system_wine reg add "$1" /v "$2" /t "$3" /d "$4" /f) ||
        { echo "reg add $1 $2: $(system_last_line <<<"$out")"; return 1; }
}

system_settings() {
    local why
    why=$(system_reg_add "$SYSTEM_SETTINGS_KEY" DefaultsServer REG_SZ "127.0.0.1:$SYSTEM_PORT" &&
        system_reg_add "$SYSTEM_SETTINGS_KEY" StatisticsServer REG_SZ "127.0.0.1:$SYSTEM_PORT" &&
        system_reg_add "$SYSTEM_SETTINGS_KEY" UpdateURL REG_SZ "$SYSTEM_MANIFEST_URL" &&
        system_reg_add "$SYSTEM_SETTINGS_KEY\\Versions" Antispam REG_SZ "$SYSTEM_SAMPLE_BEFORE") ||
        { system_fail "settings" "$why"; return 1; }
    # The anti-spam service stops itself only when an idle time-out is set.
    if system_reg_value "$SYSTEM_SETTINGS_KEY\\Antispam" IdleTimeout >/dev/null; then
        system_fail "settings" "an IdleTimeout is set in the clean prefix"
        return 1
    fi
    system_say "settings" "DefaultsServer, StatisticsServer 127.0.0.1:$SYSTEM_PORT; UpdateURL; Versions Antispam $SYSTEM_SAMPLE_BEFORE; no IdleTimeout"
}

system_stamp_statistics() {
    local now why
    now=$(date -u +%Y-%m-%dT%H:%M:%S)
    why=$(system_reg_add "$SYSTEM_SETTINGS_KEY\\Antispam" StatisticsLastSentUtc REG_SZ "$now") ||
        { system_fail "statistics stamp" "$why"; return 1; }
    system_say "statistics stamp" "StatisticsLastSentUtc $now: no upload today"
}

system_sample_package() {
    local work=$SYSTEM_WORK/package name out target
    name=${SYSTEM_PACKAGE##*\\}
    mkdir -p "$work"
    out=$({
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
            -subj "/CN=Vantrel Sample Signer" -addext "extendedKeyUsage=codeSigning" &&
            wixl -a x64 -D SampleVersion="$SYSTEM_SAMPLE_VERSION" -o "$work/unsigned.msi" \
                "$VANTREL_ROOT/sample/package.wxs" &&
            osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$work/unsigned.msi" \
                -out "$work/$name"
    } 2>&1) || { system_fail "sample package" "$(system_last_line <<<"$out")"; return 1; }
    target=$(system_prefix_path "$SYSTEM_PACKAGE")
    mkdir -p "$(dirname "$target")"
    cp "$work/$name" "$target"
    # The manifest offers the package from the stand-in, as a check would find it.
    printf '<Updates><Antispam version="%s"><Application><Url>%s</Url></Application></Antispam></Updates>' \
        "$SYSTEM_SAMPLE_VERSION" "$SYSTEM_URL/updates/sample/$name" >"$work/manifest.xml"
    out=$(system_post "/updates/sample/$name" "$work/$name" 2>&1 &&
        system_post /updates/sample/manifest.xml "$work/manifest.xml" 2>&1) ||
        { system_fail "sample package" "publishing failed: $(system_last_line <<<"$out")"; return 1; }
    system_say "sample package" "$name $SYSTEM_SAMPLE_VERSION signed, in $SYSTEM_PACKAGE and on the stand-in"
}

system_state() {
    local out
    out=$(system_wine sc query "${SYSTEM_SERVICE[$1]}") || true
    awk '/STATE/ { state = $4 } /WIN32_EXIT_CODE/ { code = $3 }
         END { if (state != "") print state, code; else print "NONE" }' <<<"$out"
}

# Runs COMMAND every 0.1 s until it succeeds, at most SECONDS; answers whether it did.
system_poll() {
    local seconds=$1 i end
    shift
    end=$((SECONDS + seconds))
    for ((i = 0; i < seconds * 10; ++i)); do
        "$@" && return 0
        [ $SECONDS -ge $end ] && return 1
        sleep 0.1
    done
    return 1
}

# Whether the service shows "STATE CODE" (CODE "-": any) now; SYSTEM_SEEN holds what it shows.
system_state_is() {
    local name=$1 state=$2 code=$3
    SYSTEM_SEEN=$(system_state "$name")
    [ "$code" = - ] && [ "${SYSTEM_SEEN% *}" = "$state" ] && return 0
    [ "$SYSTEM_SEEN" = "$state $code" ]
}

# Polls until the service shows "STATE CODE" (CODE "-": any), at most SECONDS; SYSTEM_SEEN
# holds the last state seen.
system_wait_state() {
    system_poll "$4" system_state_is "$1" "$2" "$3"
}

# Runs a program's switch; fails unless it printed the expected line.
system_switch() {
    local name=$1 switch=$2 expected=$3 out
    out=$(system_wine "$SYSTEM_PROGRAM_FOLDER\\${SYSTEM_PROGRAM[$name]}" "$switch") || true
    grep -qF "$expected" <<<"$out" && return 0
    echo "$switch: $(system_last_line <<<"${out:-nothing printed}")"
    return 1
}

system_install() {
    local name folder file why
    folder=$(system_prefix_path "$SYSTEM_PROGRAM_FOLDER")
    mkdir -p "$folder"
    for name in "$@"; do
        why=
        for file in "${SYSTEM_PROGRAM[$name]}" ${SYSTEM_BESIDE[$name]}; do
            cp "$SYSTEM_BUILD/$file" "$folder/" 2>/dev/null || why="$SYSTEM_BUILD/$file is missing (build first)"
        done
        [ -z "$why" ] && why=$(system_switch "$name" /install "Service successfully installed.")
        if [ -n "$why" ]; then
            system_fail "install $name" "$why"
            return 1
        fi
        SYSTEM_INSTALLED+=("$name")
        system_say "install $name" "${SYSTEM_SERVICE[$name]}: $SYSTEM_PROGRAM_FOLDER\\${SYSTEM_PROGRAM[$name]}${SYSTEM_BESIDE[$name]:+ with ${SYSTEM_BESIDE[$name]}}"
    done
}

system_start() {
    local name=$1 code=${2:-} why
    why=$(system_switch "$name" /start "Service successfully started.") ||
        { system_fail "start $name" "$why"; return 1; }
    if [ -z "$code" ]; then
        system_wait_state "$name" RUNNING - 30 ||
            { system_fail "start $name" "not RUNNING within 30 s ($SYSTEM_SEEN)"; return 1; }
        system_say "start $name" "RUNNING"
    else
        system_wait_state "$name" STOPPED "$code" 30 ||
            { system_fail "start $name" "not STOPPED with $code within 30 s ($SYSTEM_SEEN)"; return 1; }
        system_say "start $name" "STOPPED with exit code $code, as it must"
    fi
}

system_stop() {
    local name=$1 why
    why=$(system_switch "$name" /stop "Service successfully stopped.") ||
        { system_fail "stop $name" "$why"; return 1; }
    system_wait_state "$name" STOPPED 0 30 ||
        { system_fail "stop $name" "not STOPPED with exit code 0 within 30 s ($SYSTEM_SEEN)"; return 1; }
    system_say "stop $name" "STOPPED, exit code 0"
}

system_uninstall() {
    local name kept_name why kept=()
    for name in "$@"; do
        why=$(system_switch "$name" /uninstall "Service successfully deleted.") ||
            { system_fail "uninstall $name" "$why"; return 1; }
        for kept_name in "${SYSTEM_INSTALLED[@]}"; do
            [ "$kept_name" = "$name" ] || kept+=("$kept_name")
        done
        SYSTEM_INSTALLED=("${kept[@]}")
        kept=()
        system_say "uninstall $name" "${SYSTEM_SERVICE[$name]} deleted"
    done
}

system_end_prefix() {
    [ -n "$SYSTEM_PREFIX" ] || return 0
    prefix_copy_remove "$SYSTEM_PREFIX"
    if [ -d "$SYSTEM_PREFIX" ]; then
        system_fail "end Wine server" "the copy $SYSTEM_PREFIX could not be removed"
        return 1
    fi
    SYSTEM_PREFIX=
    system_say "end Wine server" "this prefix's server ended, the copy removed"
}

# "<info|warning|error> <text>" for each ReportEventW line in the first process's log.
system_eventlog() {
    [ -f "${SYSTEM_WINE_LOG:-}" ] || return 0
    sed -n -E 's/^[0-9a-f]+:(trace|warn|err|fixme):eventlog:ReportEventW L"(.*)"(\.\.\.)?$/\1 \2\3/p' \
        "$SYSTEM_WINE_LOG" | sed -E 's/^trace /info /; s/^warn /warning /; s/^err /error /'
}

system_eventlog_has() {
    system_eventlog | grep -qF -- "$1"
}

system_wait_eventlog() {
    system_poll "$2" system_eventlog_has "$1"
}

system_end() {
    local status=${1:-0} name state undone=()
    [ -n "$SYSTEM_WORK" ] || return 0
    # Everything is tried, whatever fails on the way.
    set +e
    if [ -n "$SYSTEM_PREFIX" ] && [ ${#SYSTEM_INSTALLED[@]} -gt 0 ]; then
        # Services first: ending the server kills them without a stop control.
        for name in updater antispam coordinator; do
            [[ " ${SYSTEM_INSTALLED[*]} " == *" $name "* ]] || continue
            state=$(system_state "$name")
            if [ "${state% *}" != STOPPED ] && [ "$state" != NONE ]; then
                system_switch "$name" /stop "Service successfully stopped." >/dev/null
                system_wait_state "$name" STOPPED - 30 && undone+=("$name stopped") ||
                    undone+=("$name NOT stopped ($SYSTEM_SEEN)")
            fi
            system_switch "$name" /uninstall "Service successfully deleted." >/dev/null &&
                undone+=("$name uninstalled") || undone+=("$name NOT uninstalled")
        done
        SYSTEM_INSTALLED=()
        system_say "clean-up" "$(IFS=,; echo "${undone[*]}" | sed 's/,/, /g')"
    fi
    [ -n "$SYSTEM_STAND_IN" ] && system_stop_stand_in
    [ -n "$SYSTEM_PREFIX" ] && system_end_prefix
    if [ "${SYSTEM_QUIET:-0}" = 1 ] && [ "$status" != 0 ] && [ -f "$SYSTEM_WORK/steps.log" ]; then
        cat "$SYSTEM_WORK/steps.log"
    fi
    rm -rf "$SYSTEM_WORK"
    SYSTEM_WORK=
}
