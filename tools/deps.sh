#!/usr/bin/env bash
# Installs, from Debian's archive, whichever of the packages the project needs
# (plus any named on the command line) are missing. Works as root or via sudo.
set -euo pipefail

packages=(
    g++ cmake make                   # the build
    clang-format                     # the code's format, checked before the build
    libgtest-dev                     # the database, converter and command tests
    libbenchmark-dev                 # the benchmarks
    qt6-base-dev fonts-dejavu-core   # the window, and a face for fontconfig to fall back on
    libxcb1-dev                      # the window asks the X server whether it answers
    xvfb x11-utils                   # a real X server for the window tests, and xwininfo
    dpkg-dev file                    # dpkg-shlibdeps and file, which CPack uses for the package's dependencies
    man-db lintian                   # the package test reads the installed man pages and checks the package
    zlib1g-dev                       # CRC-32s; gzip sources
    libcli11-dev nlohmann-json3-dev  # command-line options; JSON reading and writing
    iso-codes                        # the countries' names and codes
    libloc-dev libloc-database       # IPFire's location database: read through libloc, and Debian's copy of it
    libmaxminddb-dev                 # MaxMind DB (.mmdb) files, read through libmaxminddb
    python3-location python3-maxminddb           # the tests ask libloc and libmaxminddb themselves,
    libmaxmind-db-writer-perl                    # on MaxMind DB files made with MaxMind's own writer
    nftables                         # nft -c checks the nftables sets terravox-lookup writes (not enabled)
    mmdb-bin                         # mmdblookup reads the exported MaxMind DB in the tests
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "deps: these Debian packages are missing, and installing them needs root: ${missing[*]}" >&2
        echo "deps: as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi
# One line on the screen; apt's own lines go to a log, shown when it fails.
echo "Installing from Debian's archive: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "deps: installing failed (see above)" >&2
    exit 1
fi
