#!/usr/bin/env bash
# Installs what is missing, builds everything (cached), and runs the whole system under Wine
# in a fresh copy of the clean prefix (scripts/system.sh has the steps):
#   1. the web-service stand-in (defaults, login, statistics, manifest and mirrors) on a free
#      port;
#   2. the settings, written with `wine reg add`;
#   3. the sample package (sample/package.wxs) built, signed and published;
#   4. the coordinator, the anti-spam service and the updater installed and started;
#   5. the sample mail (sample/mail.eml) sent through the anti-spam pipe: its verdict;
#   6. a registration with the coordinator and a session asked for: its id, checked
#      against the one the stand-in issued;
#   7. the updater asked over its pipe to install the sample package: its answer, the
#      installed file and the new Versions value;
#   8. the event-log entries the services wrote, and the stand-in's requests in short;
#   9. the three services stopped and uninstalled, the stand-in stopped, the prefix's Wine
#      server ended.
# One line per step with its outcome; a failed step ends the run with exit code 1, and the
# clean-up leaves nothing running whatever happened.
#
#   ./run.sh [--bench] [--no-build] [--quiet]
#     --bench     steps 1, 2 and 4 (and no statistics upload), then every benchmark listed in
#                 tools/benchmarks, then step 9
#     --no-build  no set-up and no build: the build is there (the end-to-end test)
#     --quiet     print nothing unless a step fails
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench=0
build=1
quiet=0
for argument in "$@"; do
    case $argument in
        --bench) bench=1 ;;
        --no-build) build=0 ;;
        --quiet) quiet=1 ;;
        *) echo "usage: run.sh [--bench] [--no-build] [--quiet]" >&2; exit 2 ;;
    esac
done
if [ $build = 1 ]; then
    "$root/scripts/setup.sh"
    "$root/scripts/build.sh"
    echo
fi

SYSTEM_LABEL=run SYSTEM_QUIET=$quiet
source "$root/scripts/system.sh"
readonly Probe=$SYSTEM_BUILD/pipeprobe.exe
readonly CoordinatorPipe='\\.\pipe\Vantrel Mail Service'
readonly AntispamPipe='\\.\pipe\Vantrel Quenfold Service'
readonly UpdaterPipe='\\.\pipe\Vantrel Quenfold Updater Service'
# Pipe answers within 10 s; a real install within 120 s.
readonly AnswerTimeout=10000
readonly InstallTimeout=120000

# The probe's "ANSWER ..." lines, in order; the step fails on any other outcome.
probe() {
    local step=$1 out
    shift
    out=$(system_wine --timeout 150 "$Probe" "$@") || true
    if grep -qv '^ANSWER ' <<<"$out" || [ -z "$out" ]; then
        system_fail "$step" "$(tr '\n' ' ' <<<"${out:-the probe printed nothing}")"
        return 1
    fi
    sed 's/^ANSWER //' <<<"$out"
}

# The anti-spam counters: "<total> <spam>" from the "Statistics" value (0 0 without one).
statistics() {
    local data
    data=$(system_reg_value "$SYSTEM_SETTINGS_KEY\\Antispam" Statistics) || { echo "0 0"; return 0; }
    /usr/bin/python3 -c 'import struct, sys; print("%d %d" % struct.unpack_from("<II", bytes.fromhex(sys.argv[1])))' "$data"
}

classify_mail() {
    local mail=$SYSTEM_WORK/mail.eml answers fields total spam total_after spam_after
    # Mail travels with CR LF line ends.
    sed 's/$/\r/' "$root/sample/mail.eml" >"$mail"
    read -r total spam <<<"$(statistics)"
    # The session command's answer comes after the mail was counted (one connection answers
    # in order), so the counters are read once it is in.
    answers=$(probe "classify mail" "$AntispamPipe" --timeout=$AnswerTimeout "file:$(system_windows_path "$mail")" \
        readtext text:ClientSessionID=1 readtext) || return 1
    # Result, verdict, score, classifier version, threshold, report.
    IFS=$'\t' read -r -a fields <<<"$(sed -n 1p <<<"$answers" | sed 's/\\r\\n/\t/g')"
    [ "${fields[0]}" = Result ] && [ ${#fields[@]} -ge 6 ] ||
        { system_fail "classify mail" "answered: $(sed -n 1p <<<"$answers")"; return 1; }
    [ "${fields[1]}" = 0x00000001 ] ||
        { system_fail "classify mail" "the sample is spam, but the verdict is ${fields[1]}"; return 1; }
    [ "$(sed -n 2p <<<"$answers")" = OK ] ||
        { system_fail "classify mail" "the session command was answered: $(sed -n 2p <<<"$answers")"; return 1; }
    read -r total_after spam_after <<<"$(statistics)"
    [ "$total_after" -eq $((total + 1)) ] && [ "$spam_after" -eq $((spam + 1)) ] ||
        { system_fail "classify mail" "Statistics went from $total, $spam to $total_after, $spam_after"; return 1; }
    system_say "classify mail" "spam (${fields[1]}), score ${fields[2]} against ${fields[4]}, classifier ${fields[3]}; counted $total_after, spam $spam_after"
}

# The coordinator's records, plain (the probe enciphers them): a registration as
# "RunScript" (magic 0x4155, type 2, 44 bytes, the name in 33 bytes and a 3-byte tail), then
# a session request (type 14, 8 bytes).
ask_for_session() {
    local name register answers
    name=$(printf 'RunScript' | od -An -tx1 | tr -d ' \n')
    register=554102002c000000$name$(printf '0%.0s' $(seq 1 $(((33 + 3 - ${#name} / 2) * 2))))
    # The first login takes two HTTP exchanges.
    answers=$(probe "register" "$CoordinatorPipe" --timeout=$AnswerTimeout "record:$register" read \
        record:55410e0008000000 read) || return 1
    describe "$(sed -n 1p <<<"$answers")" register || return 1
    describe "$(sed -n 2p <<<"$answers")" session || return 1
}

# An answer record in words; "session" also checks the id against the stand-in's.
describe() {
    local record=$1 step=$2 words
    words=$(/usr/bin/python3 - "$record" <<'EOF'
import struct, sys
record = bytes.fromhex(sys.argv[1])
magic, kind, size = struct.unpack_from('<HHI', record)
if kind == 3:
    print('registered status %d' % struct.unpack_from('<I', record, 8))
elif kind == 15:
    print('session 0x%016X' % struct.unpack_from('<Q', record, 8))
elif kind == 1:
    print('error %d' % struct.unpack_from('<I', record, 8))
else:
    print('type %d' % kind)
EOF
    ) || { system_fail "$step" "undecodable answer $record"; return 1; }
    case $step in
        register)
            [ "$words" = "registered status 2" ] || { system_fail register "answered: $words"; return 1; }
            system_say register "registered as RunScript (status 2)"
            ;;
        session)
            [[ "$words" == session* ]] || { system_fail "ask for session" "answered: $words"; return 1; }
            local id issued
            read -r _ id <<<"$words"
            issued=$(system_get /login/issued | tail -n 1) ||
                { system_fail "ask for session" "the stand-in does not tell its ids"; return 1; }
            [ "$id" = "$issued" ] ||
                { system_fail "ask for session" "id $id, but the stand-in issued ${issued:-none}"; return 1; }
            system_say "ask for session" "id $id, the one the stand-in issued"
            ;;
    esac
}

install_package() {
    local answer file versions
    answer=$(probe "install package" "$UpdaterPipe" --timeout=$InstallTimeout \
        "text:Install:${SYSTEM_PACKAGE//\\/\\\\}" readtext) || return 1
    [ "$answer" = InstallResult:OK ] || { system_fail "install package" "answered: $answer"; return 1; }
    file=$(system_prefix_path "$SYSTEM_PROGRAM_FOLDER\\antispam-rules.txt")
    [ -f "$file" ] || { system_fail "install package" "answered $answer, but no $file"; return 1; }
    cmp -s "$file" "$root/sample/antispam-rules.txt" ||
        { system_fail "install package" "$file is not the package's file"; return 1; }
    versions=$(system_reg_value "$SYSTEM_SETTINGS_KEY\\Versions" Antispam) || versions=none
    [ "$versions" = "$SYSTEM_SAMPLE_VERSION" ] ||
        { system_fail "install package" "Versions Antispam is $versions, not $SYSTEM_SAMPLE_VERSION"; return 1; }
    system_say "install package" "$answer; $SYSTEM_PROGRAM_FOLDER\\antispam-rules.txt; Versions Antispam $SYSTEM_SAMPLE_BEFORE -> $versions"
}

# The entries the services wrote: the updater's start and its install come through the
# coordinator. Printed below the step's line.
show_event_log() {
    local entries expected
    system_wait_eventlog "Running installer package" 10 ||
        { system_fail "event log" "no install entry within 10 s: $(system_eventlog | tr '\n' '|')"; return 1; }
    entries=$(system_eventlog)
    for expected in "info Running" "Running installer package"; do
        grep -qF -- "$expected" <<<"$entries" ||
            { system_fail "event log" "no entry '$expected' among: $(tr '\n' '|' <<<"$entries")"; return 1; }
    done
    system_say "event log" "$(wc -l <<<"$entries") texts:"
    # Shown with Wine's escapes undone, line breaks as blanks.
    [ "$quiet" = 1 ] || sed -e 's/\\r\\n/ /g; s/\\\\/\\/g; s/^/        /' <<<"$entries"
}

# Each method and path of a request log with its count, in the order of first appearance.
count_requests() {
    awk '{ count[$0]++; if (count[$0] == 1) order[n++] = $0 }
         END { for (i = 0; i < n; i++) printf "%s%s x%d", (i ? ", " : ""), order[i], count[order[i]] }'
}

# The stand-in's request log in short: what the services asked for, each method and path with
# its count. The run's own asks of the stand-in are left out; its uploads of the sample (the
# updater only ever reads below /updates/) are shown apart, named as the run's.
show_requests() {
    local log short uploads
    log=$(system_get /log) || { system_fail "stand-in requests" "no request log"; return 1; }
    log=$(grep -v -E ' /(log|log/requests|login/issued)(\?|$)' <<<"$log" | sed 's/?.*//') || true
    uploads=$(grep -E '^POST /updates/' <<<"$log") || true
    log=$(grep -v -E '^POST /updates/' <<<"$log") || true
    grep -qx 'GET /defaults/config.xml' <<<"$log" ||
        { system_fail "stand-in requests" "the coordinator fetched no defaults: $(tr '\n' '|' <<<"$log")"; return 1; }
    [ "$(grep -cx 'POST /login' <<<"$log")" -eq 2 ] ||
        { system_fail "stand-in requests" "not one login of two exchanges: $(tr '\n' '|' <<<"$log")"; return 1; }
    short=$(count_requests <<<"$log")
    system_say "stand-in requests" "$short"
    [ -z "$uploads" ] || system_say "run's uploads" "$(count_requests <<<"$uploads")"
}

# Every benchmark listed in tools/benchmarks ("<program> [arguments]" a line, # comments), with
# the services running; a benchmark prints figures and never fails the run.
run_benchmarks() {
    local line program arguments
    while read -r line; do
        line=${line%%#*}
        [ -n "${line// /}" ] || continue
        read -r program arguments <<<"$line"
        system_say "benchmark" "$program${arguments:+ $arguments}"
        timeout --kill-after=10 1800 wine "$SYSTEM_BUILD/$program" $arguments </dev/null 2>&1 | tr -d '\r' ||
            system_say "benchmark" "$program ended with ${PIPESTATUS[0]}"
    done <"$root/tools/benchmarks"
}

system_begin
system_prefix
system_stand_in
system_settings
if [ $bench = 1 ]; then
    system_stamp_statistics
else
    system_sample_package
fi
for name in "${SYSTEM_SERVICES[@]}"; do
    system_install "$name"
    system_start "$name"
done
if [ $bench = 1 ]; then
    run_benchmarks
else
    classify_mail
    ask_for_session
    install_package
    show_event_log
    show_requests
fi
system_stop updater
system_stop antispam
system_stop coordinator
system_uninstall updater antispam coordinator
system_stop_stand_in
system_end_prefix
