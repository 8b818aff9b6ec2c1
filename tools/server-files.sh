#!/usr/bin/env bash
# Servers the export tests run for real (nginx with its GeoIP2 module, ClickHouse),
# unpacked from Debian's packages into build/sources/NAME without installing
# them: installing would start their services on the machine's own ports. The
# libraries they link come from Debian's archive through deps.sh. Needs root
# (or sudo) only for those. Prints the folder that holds the unpacked tree.
# Usage: server-files.sh NAME PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
folder=$PWD/build/sources/$name
if [ -f "$folder/.complete" ]; then
    # Unpacked before: only the libraries, in case they were removed since.
    read -r -a libraries <"$folder/.libraries"
    tools/deps.sh "${libraries[@]}" >&2
    echo "$folder"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes there
download() { (cd "$work" && apt-get download "$@") >>"$work/log" 2>&1; }
if ! download "$@"; then
    # No package lists yet (a fresh machine): they are fetched as root.
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >>"$work/log" 2>&1 || true
    elif command -v sudo >/dev/null; then
        sudo apt-get update -qq >>"$work/log" 2>&1 || true
    fi
    if ! download "$@"; then
        cat "$work/log" >&2
        echo "server-files: apt-get download $* failed (see above)" >&2
        exit 1
    fi
fi
# Their libraries: the first choice of each dependency that is not one of the
# packages unpacked, nor a service's own package (configuration, users).
libraries=()
for deb in "$work"/*.deb; do
    while read -r dependency; do
        case " $* nginx-common adduser iproute2 " in *" $dependency "*) continue ;; esac
        case $dependency in nginx-abi-*) continue ;; esac
        libraries+=("$dependency")
    done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' -e 's/:any$//' | grep .)
done
tools/deps.sh "${libraries[@]}" >&2
rm -rf "$folder.new"
mkdir -p "$folder.new"
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$folder.new"
done
echo "${libraries[*]}" >"$folder.new/.libraries"
touch "$folder.new/.complete"
rm -rf "$folder"
mv "$folder.new" "$folder"
echo "$folder"
