#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, builds the dependencies
# (cached) and the Wine prefix. Idempotent: a warm machine passes through in seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

packages=(cmake ninja-build make gcc g++ googletest tcl dpkg-dev xz-utils util-linux
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine64 python3 python3-cryptography wixl osslsigncode openssl
          clang-format clang-14 libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    [ "$(id -u)" = 0 ] || { echo "setup: run as root to install packages" >&2; exit 1; }
    mkdir -p "$VANTREL_CACHE"
    # One apt at a time: two set-ups at once (two work trees) would fight over dpkg's lock.
    flock "$VANTREL_CACHE/apt.lock" bash -c 'apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' \
        apt "${missing[@]}"
fi

mkdir -p "$VANTREL_CACHE"
"$VANTREL_ROOT/scripts/build-deps.sh"
"$VANTREL_ROOT/scripts/make-prefix.sh"
