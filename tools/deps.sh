#!/usr/bin/env bash
# Installs, from Debian's archive, whichever of the packages the programs need
# are missing, with --tests also what the tests need, plus any packages named on
# the command line. Works as root or via sudo.
# Usage: deps.sh [--tests] [PACKAGE...]
set -euo pipefail

# What building and running the three programs and the launcher needs.
packages=(
    g++ cmake make                   # the build
    qt6-base-dev fonts-dejavu-core   # the window, and a face for fontconfig to fall back on
    libxcb1-dev                      # the window asks the X server whether it answers
    zlib1g-dev                       # CRC-32s; gzip sources
    libcli11-dev nlohmann-json3-dev  # command-line options; JSON reading and writing
    iso-codes                        # the countries' names and codes
    libloc-dev                       # IPFire's location database, read through libloc
    libmaxminddb-dev                 # MaxMind DB (.mmdb) files, read through libmaxminddb
)
# What only the test command needs.
test_packages=(
    clang-format                     # the code's format, checked before the build
    libgtest-dev                     # the database, converter and command tests
    libbenchmark-dev                 # the benchmarks
    xvfb x11-utils                   # a real X server for the window tests, and xwininfo
    dpkg-dev file                    # dpkg-shlibdeps and file, which CPack uses for the package's dependencies
    man-db lintian                   # the package test reads the installed man pages and checks the package
    libloc-database                  # Debian's copy of IPFire's location database, converted by the tests
    python3-location python3-maxminddb           # the tests ask libloc and libmaxminddb themselves,
    libmaxmind-db-writer-perl                    # on MaxMind DB files made with MaxMind's own writer
    nftables ipset                   # nft and ipset load the sets terravox-lookup writes, in a network namespace
    mmdb-bin                         # mmdblookup reads the exported MaxMind DB in the tests
)
if [ "${1:-}" = --tests ]; then
    shift
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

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
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() {
    cat "$log" >&2
    echo "deps: $1 (see above)" >&2
    exit 1
}

echo "Installing from Debian's archive: ${missing[*]}"
"${as_root[@]}" apt-get update -qq >"$log" 2>&1 || fail "apt-get update failed"
# How many packages apt will install with them, so that the progress can say "of how many".
total=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>>"$log" | grep -c '^Inst ') ||
    fail "apt-get cannot install them"

# apt's own lines go to the log, shown when it fails. The screen gets the count
# of packages downloaded and set up: one line overwritten on a terminal, else a
# line every 20 packages and at the end.
say() {  # COUNT TEXT
    if [ -t 1 ]; then
        printf '\r\033[K  %s' "$2"
    elif [ $(($1 % 20)) -eq 0 ] || [ "$1" -eq "$total" ]; then
        printf '  %s\n' "$2"
    fi
}
progress() {
    local fetched=0 done=0 line
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case $line in
        Get:*) fetched=$((fetched + 1)); say $fetched "downloaded $fetched of $total packages" ;;
        "Setting up "*) done=$((done + 1)); line=${line#Setting up }; say $done "set up $done of $total: ${line%% *}" ;;
        esac
    done
    if [ -t 1 ]; then echo; fi
}
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}" 2>&1 | progress; then
    fail "installing failed"
fi
