#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VANTREL_BUILD).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build=${VANTREL_BUILD:-$VANTREL_ROOT/build}
cmake -S "$VANTREL_ROOT" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$VANTREL_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=${VANTREL_BUILD_TYPE:-RelWithDebInfo} -DVANTREL_CACHE="$VANTREL_CACHE" >/dev/null
cmake --build "$build" -j"$(nproc)"
