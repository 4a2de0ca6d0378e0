# Sourced by scripts/in-copied-prefix.sh and scripts/system.sh (after scripts/env.sh): fresh
# copies of the clean Wine prefix, for runs that change what the whole prefix shares
# (services, HKLM/HKCR values, fixed folders and pipe names, installed packages). A copy is
# named after the process that owns it ($$), so copies left by a run that was killed outright
# (SIGKILL) are removed by the next one.
#
#   prefix_copy_make         copies the clean prefix (VANTREL_CLEAN_PREFIX, which
#                            scripts/make-prefix.sh made and nothing runs in) to a new folder,
#                            PREFIX_COPY, and exports WINEPREFIX and VANTREL_WINEPREFIX as it.
#                            Answers 1 with a line on stderr when it cannot.
#   prefix_copy_serve [LOG]  starts the copy's persistent Wine server and its first process,
#                            which starts the prefix's own processes (services.exe, ...): they
#                            and every service inherit that process's handles and WINEDEBUG.
#                            Without LOG its output goes nowhere; with LOG it runs with
#                            WINEDEBUG=-all,+eventlog and its stderr goes to LOG, so what the
#                            services report to the event log lands there as debug lines.
#   prefix_copy_remove DIR   ends the copy's server (bounded) and removes the copy.

prefix_copy_folder=${TMPDIR:-/tmp}

prefix_copy_remove() {
    WINEPREFIX=$1 wineserver -k >/dev/null 2>&1
    WINEPREFIX=$1 timeout 30 wineserver -w >/dev/null 2>&1
    rm -rf "$1"
}

prefix_copy_make() {
    local clean=$VANTREL_CLEAN_PREFIX old owner
    if [ ! -f "$clean/.vantrel-ready" ]; then
        echo "prefix copy: no clean prefix in $clean (scripts/make-prefix.sh makes it)" >&2
        return 1
    fi
    for old in "$prefix_copy_folder"/vantrel-prefix.*; do
        [ -d "$old" ] || continue
        owner=${old#"$prefix_copy_folder"/vantrel-prefix.}
        owner=${owner%%.*}
        kill -0 "$owner" 2>/dev/null || prefix_copy_remove "$old"
    done
    PREFIX_COPY=$(mktemp -d "$prefix_copy_folder/vantrel-prefix.$$.XXXXXX") || return 1
    if ! cp -a --reflink=auto "$clean/." "$PREFIX_COPY/"; then
        echo "prefix copy: copying $clean failed" >&2
        rm -rf "$PREFIX_COPY"
        return 1
    fi
    rm -f "$PREFIX_COPY/.vantrel-server.lock"
    export WINEPREFIX=$PREFIX_COPY VANTREL_WINEPREFIX=$PREFIX_COPY
}

prefix_copy_serve() {
    wineserver -p </dev/null >/dev/null 2>&1 || return 1
    # Never the caller's own output: the prefix's processes would hold it open while they run.
    if [ -n "${1:-}" ]; then
        WINEDEBUG=-all,+eventlog wine cmd.exe /c exit 0 </dev/null >/dev/null 2>"$1"
    else
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    fi
}
