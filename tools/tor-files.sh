#!/usr/bin/env bash
# Tor's geoip and geoip6 range lists, which the data package and the tests on
# real data convert, without installing Tor: Debian's tor-geoipdb package is
# fetched with apt-get download and unpacked with dpkg-deb -x into
# build/sources (tor-geoipdb depends on tor, which would install and start a
# daemon). Needs no root once apt's package lists are there. Prints the folder
# that holds the two files.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$PWD/build/sources/tor-geoipdb
tor=$folder/usr/share/tor
if [ -s "$tor/geoip" ] && [ -s "$tor/geoip6" ]; then
    echo "$tor"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes there
download() { (cd "$work" && apt-get download tor-geoipdb) >>"$work/log" 2>&1; }
if ! download; then
    # No package lists yet (a fresh machine): they are fetched as root.
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >>"$work/log" 2>&1 || true
    elif command -v sudo >/dev/null; then
        sudo apt-get update -qq >>"$work/log" 2>&1 || true
    fi
    if ! download; then
        cat "$work/log" >&2
        echo "tor-files: apt-get download tor-geoipdb failed (see above); as root, run apt-get update" >&2
        exit 1
    fi
fi
rm -rf "$folder.new"
mkdir -p "$folder.new"
dpkg-deb -x "$work"/tor-geoipdb_*.deb "$folder.new"
rm -rf "$folder"
mv "$folder.new" "$folder"
echo "$tor"
