#!/usr/bin/env bash
# Cross-builds Botan and SQLite from Debian's source packages as static MinGW libraries.
# Each result is cached under a key made from its recipe, so a warm run skips it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
jobs=$(nproc)

recipe_key() { sha1sum "${BASH_SOURCE[0]}" | cut -c1-12; }
key=$(recipe_key)

BOTAN_MODULES=aes,aes_ni,aes_vperm,cbc,filters,auto_rng,system_rng,sha2_64,base64,hex
build_botan() {
    local out="$VANTREL_CACHE/botan-$key"
    [ -f "$out/lib/libbotan-2.a" ] && return 0
    echo "build-deps: building Botan"
    local src="$VANTREL_CACHE/src/botan"
    flock "$VANTREL_CACHE/apt.lock" "$VANTREL_ROOT/scripts/fetch-source.sh" botan "$src"
    local work; work=$(mktemp -d)
    (cd "$work" && /usr/bin/python3 "$src/configure.py" --os=mingw --cpu=x86_64 --cc=gcc \
        --cc-bin=x86_64-w64-mingw32-g++-posix --ar-command=x86_64-w64-mingw32-ar \
        --minimized-build --enable-modules=$BOTAN_MODULES --disable-shared-library \
        --build-targets=static --amalgamation --without-documentation \
        --prefix="$out.tmp" >configure.log \
     && make -j"$jobs" >make.log 2>&1 && make install >install.log) \
        || { echo "build-deps: Botan failed, logs in $work" >&2; return 1; }
    rm -rf "$out" "$work" && mv "$out.tmp" "$out"
}

build_sqlite() {
    local out="$VANTREL_CACHE/sqlite-$key"
    [ -f "$out/lib/libsqlite3.a" ] && return 0
    echo "build-deps: building SQLite"
    local src="$VANTREL_CACHE/src/sqlite3"
    flock "$VANTREL_CACHE/apt.lock" "$VANTREL_ROOT/scripts/fetch-source.sh" sqlite3 "$src"
    local work; work=$(mktemp -d)
    # main.mk generates the amalgamation with host tools (tclsh, gcc).
    (cd "$work" && make -f "$src/main.mk" TOP="$src" BCC=gcc TCC="gcc -I. -I$src/src" \
        TCC_EXTRA="" NAWK=awk sqlite3.c sqlite3.h >gen.log 2>&1 \
     && x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -c sqlite3.c -o sqlite3.o \
     && x86_64-w64-mingw32-ar rcs libsqlite3.a sqlite3.o) \
        || { echo "build-deps: SQLite failed, logs in $work" >&2; return 1; }
    rm -rf "$out.tmp" && mkdir -p "$out.tmp/lib" "$out.tmp/include"
    cp "$work/libsqlite3.a" "$out.tmp/lib/" && cp "$work/sqlite3.h" "$out.tmp/include/"
    rm -rf "$out" "$work" && mv "$out.tmp" "$out"
}

mkdir -p "$VANTREL_CACHE"
build_botan &
botan_pid=$!
build_sqlite
wait "$botan_pid"
# The build reads these paths.
ln -sfn "botan-$key" "$VANTREL_CACHE/botan"
ln -sfn "sqlite-$key" "$VANTREL_CACHE/sqlite"
# Builds of earlier recipes are no longer read.
find "$VANTREL_CACHE" -maxdepth 1 \( -name 'botan-*' -o -name 'sqlite-*' \) ! -name "*-$key" -exec rm -rf {} +
