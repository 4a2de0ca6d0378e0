#!/usr/bin/env bash
# The load and fault program (tools/loadfault) against the whole system under Wine (CTest
# SystemTest.LoadAndFaults, under the machine lock; VANTREL_BUILD names the build). The system
# script makes a copied prefix whose first process logs the event-log lines, the stand-in,
# the settings, the statistics stamp, the signed sample package and the three services
# running; loadfault drives them (its checks are the test's), then each service must stop
# with exit code 0. The system script's trap leaves nothing behind, whatever happened.
#
#   testing/load-test.sh [loadfault arguments...]   (the counts; the defaults are CI's)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SYSTEM_LABEL=load
source "$root/scripts/system.sh"
# loadfault stops within its own bounds; this one only keeps a broken run from taking CTest's.
readonly LoadLimit=1100

system_begin
system_prefix && system_stand_in && system_settings && system_stamp_statistics && system_sample_package || exit 1
for name in "${SYSTEM_SERVICES[@]}"; do
    system_install "$name" && system_start "$name" || exit 1
done

arguments=(--eventlog="$(system_windows_path "$SYSTEM_WINE_LOG")" --package="$SYSTEM_PACKAGE" --stand-in="$SYSTEM_URL")
# The sample as built before it was signed: the refused installs copy it.
[ -f "$SYSTEM_WORK/package/unsigned.msi" ] &&
    arguments+=(--unsigned="$(system_windows_path "$SYSTEM_WORK/package/unsigned.msi")")
status=0
system_wine --timeout $LoadLimit "$SYSTEM_BUILD/loadfault.exe" "${arguments[@]}" "$@" || status=$?
[ $status -eq 0 ] || system_say "loadfault" "FAILED: exit code $status"

for name in updater antispam coordinator; do
    system_stop "$name" || status=1
done
exit $status
