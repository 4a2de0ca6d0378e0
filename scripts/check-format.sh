#!/usr/bin/env bash
# Refuses C++ files that drift from .clang-format and names them. With --fix, formats them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
# clang-format names each drifting file as "path:line:col: error: code should be clang-formatted".
mapfile -t drift < <(printf '%s\0' "${files[@]}" |
    xargs -0 -r -n 25 -P 4 clang-format --dry-run --Werror 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
[ ${#drift[@]} -eq 0 ] && exit 0
if [ "${1:-}" = --fix ]; then
    clang-format -i "${drift[@]}"
    printf 'check-format: formatted %s\n' "${drift[@]}"
    exit 0
fi
echo "check-format: these files drift from .clang-format (scripts/check-format.sh --fix formats them):" >&2
printf '  %s\n' "${drift[@]}" >&2
exit 1
