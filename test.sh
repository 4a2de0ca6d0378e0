#!/usr/bin/env bash
# Installs what is missing, builds the dependencies, the Wine prefix and the project,
# then runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/env.sh"
build=${VANTREL_BUILD:-$root/build}

# A persistent server for the whole run; the prefix's own processes are started from a
# process whose output goes nowhere, or CTest would wait for their inherited pipes.
wineserver -p
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
status=0
(cd "$build" && ctest -j"$(nproc)" --timeout 300 --output-on-failure "$@") || status=$?
wineserver -k 2>/dev/null || true
exit $status
