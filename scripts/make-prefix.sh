#!/usr/bin/env bash
# Creates the project's Wine prefix once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
[ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.vantrel-ready" ] && exit 0
echo "make-prefix: creating the Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
touch "$WINEPREFIX/.vantrel-ready"
