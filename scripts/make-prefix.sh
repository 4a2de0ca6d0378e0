#!/usr/bin/env bash
# Makes the project's two Wine prefixes once:
#   VANTREL_CLEAN_PREFIX  booted and left alone: no program ever runs in it, so the copies that
#                         tests and ./run.sh make of it are always whole and always the same;
#   WINEPREFIX            where the tests and tools run, itself a copy of the clean one. What runs
#                         there changes it (WinINet's cache, scratch registry keys) at any moment,
#                         also while another test copies the clean prefix.
# Each is made in a folder beside it and renamed into place, so a prefix marked ready is whole.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

ready() { [ -f "$1/system.reg" ] && [ -f "$1/.vantrel-ready" ]; }

ready "$VANTREL_CLEAN_PREFIX" && ready "$WINEPREFIX" && exit 0

mkdir -p "$VANTREL_CACHE"
# Two set-ups at once (two work trees) make the clean prefix once. The lock's descriptor is
# closed for Wine, whose server would otherwise hold it.
exec 9>"$VANTREL_CACHE/prefix.lock"
flock 9

if ! ready "$VANTREL_CLEAN_PREFIX"; then
    echo "make-prefix: creating the clean Wine prefix in $VANTREL_CLEAN_PREFIX"
    staging=$VANTREL_CLEAN_PREFIX.new
    rm -rf "$staging" "$VANTREL_CLEAN_PREFIX"
    mkdir -p "$staging"
    WINEPREFIX=$staging wineboot -i </dev/null >/dev/null 2>&1 9>&-
    WINEPREFIX=$staging wineserver -w 9>&-
    touch "$staging/.vantrel-ready"
    mv "$staging" "$VANTREL_CLEAN_PREFIX"
fi

if ! ready "$WINEPREFIX"; then
    echo "make-prefix: copying it to $WINEPREFIX for the tests to run in"
    staging=$WINEPREFIX.new
    rm -rf "$staging" "$WINEPREFIX"
    cp -a --reflink=auto "$VANTREL_CLEAN_PREFIX" "$staging"
    mv "$staging" "$WINEPREFIX"
fi
