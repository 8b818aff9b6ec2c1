#!/usr/bin/env bash
# The Debian packages, the program's and the data's, built from this build and
# used as a user would: their control data and files; installed (dpkg -i as
# root, removed afterwards; otherwise unpacked with dpkg -x into a scratch
# root); the programs run from an empty folder with an empty HOME, where they
# answer from the system database with no conversion, and where the user's
# own database is made and found; and the menu entry, which opens a working
# window on a real X server.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
scratch=$(mktemp -d)
installed=no
cleanup() {
    [ "$installed" = yes ] && dpkg -r terravox-locator terravox-locator-data >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT
passed=0
failed=0
check() {  # LABEL COMMAND...
    local label=$1
    shift
    if "$@"; then
        echo "ok   $label"
        passed=$((passed + 1))
    else
        echo "FAIL $label"
        failed=$((failed + 1))
    fi
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
cmake --build "$build" --target data-package >"$scratch/data-package.log" 2>&1 ||
    { cat "$scratch/data-package.log"; exit 1; }
deb=$(ls "$scratch"/package/*.deb)
data_deb=$(ls -t "$build"/packages/terravox-locator-data_*_all.deb | head -n 1)
depends=$(dpkg-deb -f "$deb" Depends)
check "the description reads as prose (no list separator)" \
    bash -c '! dpkg-deb -f "$1" Description | grep -q "^ *;"' _ "$deb"
# lintian leaves its MLDBM caches (mldbm-elf-*) in TMPDIR: the scratch folder's, not /tmp.
mkdir "$scratch/tmp"
check "no error from lintian on the program's package" env TMPDIR="$scratch/tmp" lintian --fail-on error "$deb"
check "no error from lintian on the data package" env TMPDIR="$scratch/tmp" lintian --fail-on error "$data_deb"

for package in libqt6widgets6 terravox-locator-data iso-codes zlib1g libloc1 libmaxminddb0; do
    check "depends on $package" grep -q "$package" <<<"$depends"
done
check "neither package depends on Tor" \
    bash -c '! { dpkg-deb -f "$1" Depends; dpkg-deb -f "$2" Depends; } | grep -qw "tor\|tor-geoipdb"' _ "$deb" "$data_deb"
check "the data package is for every architecture, and its version is the data's date" \
    test "$(dpkg-deb -f "$data_deb" Architecture) $(dpkg-deb -f "$data_deb" Version)" = \
    "all $(date -u +%Y.%m.%d -d "$(sed -n 's/^# Source date: //p' \
        "$build/data-package/stage/usr/share/terravox-locator/data.dat")")"
check "the data package holds both databases" \
    test "$(dpkg-deb -c "$data_deb" | grep -c '/usr/share/terravox-locator/data6\?\.dat$')" = 2
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in bin/terravox-locator bin/terravox-locator-launch bin/terravox-lookup bin/terravox-make-data \
    share/applications/example.breezon.TerravoxLocator.desktop \
    share/metainfo/example.breezon.TerravoxLocator.metainfo.xml \
    share/icons/hicolor/48x48/apps/example.breezon.TerravoxLocator.png \
    share/man/man1/terravox-locator.1.gz share/man/man1/terravox-lookup.1.gz \
    share/man/man1/terravox-make-data.1.gz share/man/man1/terravox-locator-launch.1.gz \
    share/doc/terravox-locator/changelog.gz \
    share/bash-completion/completions/terravox-lookup share/bash-completion/completions/terravox-make-data \
    share/doc/terravox-locator/copyright; do
    check "ships /usr/$file" grep -qx "./usr/$file" <<<"$files"
done

if [ "$(id -u)" -eq 0 ] && dpkg -i "$data_deb" "$deb" >"$scratch/dpkg.log" 2>&1; then
    installed=yes
    root=
else
    [ "$(id -u)" -eq 0 ] && cat "$scratch/dpkg.log"
    dpkg -x "$deb" "$scratch/root"
    dpkg -x "$data_deb" "$scratch/root"
    root="$scratch/root"
fi
bin="$root/usr/bin"
echo "installed with $([ "$installed" = yes ] && echo "dpkg -i" || echo "dpkg -x into $root")"

# A fresh account: an empty folder, an empty HOME, nothing in the environment.
mkdir -p "$scratch/empty" "$scratch/home" "$scratch/home2"
cd "$scratch/empty"
fresh=(env -u XDG_DATA_HOME -u TERRAVOX_DATA HOME="$scratch/home")
expected=$'8.8.8.8\tUnited States\n2001:4860::8888\tUnited States'
check "a new account's terravox-lookup answers from the system database" \
    test "$("${fresh[@]}" "$bin/terravox-lookup" --max-age 0 8.8.8.8 2001:4860::8888)" = "$expected"
check "  with no conversion" test ! -e "$scratch/home/.local/share/terravox-locator"
check "  and, when it is old, says to make one of your own (the system's is not the user's to refresh)" \
    bash -c '"$@" 2>&1 >/dev/null | grep -q "make a fresher one of your own with terravox-make-data"' _ \
    "${fresh[@]}" "$bin/terravox-lookup" --max-age 1 8.8.8.8
check "terravox-make-data makes the per-user database from the default source" \
    "${fresh[@]}" "$bin/terravox-make-data" --quiet
check "  in ~/.local/share/terravox-locator" test -s "$scratch/home/.local/share/terravox-locator/data.dat"
check "terravox-lookup finds it from any folder" test "$(cd / && "${fresh[@]}" "$bin/terravox-lookup" --info |
    sed -n 's/^database: //p' | head -n 1)" = "$scratch/home/.local/share/terravox-locator/data.dat"
check "man is installed (man-db, from tools/deps.sh)" command -v man
check "copyright in Debian's machine-readable format" \
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$root/usr/share/doc/terravox-locator/copyright"
for page in terravox-locator terravox-lookup terravox-make-data; do
    check "man page $page reads" test -n "$(man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | head -n 1)"
done

# The menu entry, for an account that has nothing yet: the window opens on
# the system database, with nothing converted.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/example.breezon.TerravoxLocator.desktop")
cat >"$scratch/menu.sh" <<SCRIPT
cd /
env -u XDG_DATA_HOME HOME="$scratch/home2" PATH="$bin:\$PATH" $exec_line &
for _ in \$(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Terravox - ' && break
    sleep 0.1
done
xwininfo -root -tree | grep -c '"Terravox - ' >"$scratch/windows"
window=\$(xwininfo -root -tree | grep '"Terravox - ' | awk '{print \$1}' | head -n 1)
xprop -id "\$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\\(.*\\)"/\\1/p' >"$scratch/class"
kill %1
SCRIPT
"$source_dir/tests/with-xvfb.sh" bash "$scratch/menu.sh" >"$scratch/menu.log" 2>&1 || cat "$scratch/menu.log"
check "the menu entry opens the window" test "$(cat "$scratch/windows" 2>/dev/null)" = 1
check "  on the system database, with nothing converted" test ! -e "$scratch/home2/.local/share/terravox-locator/data.dat"
check "  whose window class the menu entry names (StartupWMClass), so docks tie them together" test \
    "$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/example.breezon.TerravoxLocator.desktop")" = \
    "$(cat "$scratch/class" 2>/dev/null)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
