#!/usr/bin/env bash
# fetch-source.sh PACKAGE DEST: downloads and unpacks a Debian source package into DEST,
# through a private apt source list so the machine's apt configuration is left alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
pkg=$1 dest=$2
apt_dir="$VANTREL_CACHE/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"

# The archive and suite this machine already uses for binary packages.
uri="" suite=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    read -r uri suite < <(awk '$1 == "deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list)
fi
[ -n "$uri" ] && [ -n "$suite" ] || { echo "fetch-source: no Debian archive in the apt sources" >&2; exit 1; }
cat > "$apt_dir/sources.list.d/source.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists")
apt-get "${apt_opts[@]}" update -qq
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chown _apt "$work" 2>/dev/null || true  # apt downloads as _apt
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg")
dsc=$(ls "$work"/*.dsc | head -n 1)
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
dpkg-source --no-check -x "$dsc" "$dest" >/dev/null
