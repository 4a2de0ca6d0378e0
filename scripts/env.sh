# Sourced by the other scripts: where the cache lives and how Wine is run.
VANTREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Outside the work tree, so a fresh clone on the same machine reuses what was built.
VANTREL_CACHE=${VANTREL_CACHE:-/var/cache/vantrel-build}
export VANTREL_ROOT VANTREL_CACHE

# VANTREL_WINEPREFIX runs in another prefix (a copy of the cached one) so that runs in two
# work trees, or tests that change the machine, never share a Wine server.
export WINEPREFIX="${VANTREL_WINEPREFIX:-$VANTREL_CACHE/wineprefix}"
# The prefix that fresh copies come from; nothing runs in it (scripts/make-prefix.sh).
export VANTREL_CLEAN_PREFIX="${VANTREL_CLEAN_PREFIX:-$VANTREL_CACHE/wineprefix-clean}"
export WINEARCH=win64
# Anything but -all prints a 'wine32 missing' hint on every run.
export WINEDEBUG=${WINEDEBUG:--all}
# No installer prompts; winedbg disabled so a crash exits with its exception code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LANG=C.UTF-8
unset DISPLAY
