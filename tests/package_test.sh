#!/usr/bin/env bash
# The Debian packages, the program's and the data's, built from this build and
# used as a user would: their control data and files; installed (dpkg -i as
# root, removed afterwards; otherwise unpacked with dpkg -x into a scratch
# root); the programs run from an empty folder with an empty HOME, where they
# answer from the system database with no conversion, and where the user's
# own database is made and found; the menu entry, which opens a working
# window on a real X server; as root, the system database an administrator
# makes in /var/lib/terravox-locator, which a new account answers from
# before the data package's, and a purge that removes both packages and it.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
scratch=$(mktemp -d)
installed=no
system_dir=/var/lib/terravox-locator
timer_link=/etc/systemd/system/timers.target.wants/terravox-locator-update.timer
made_system=no  # the test made $system_dir or $timer_link, and removes them
cleanup() {
    [ "$installed" = yes ] && dpkg -r terravox-locator terravox-locator-data >/dev/null 2>&1
    [ "$made_system" = yes ] && rm -rf "$system_dir" "$timer_link"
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
        return 1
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
    share/doc/terravox-locator/copyright share/doc/terravox-locator/README.md.gz \
    share/doc/terravox-locator/design.md.gz \
    lib/systemd/system/terravox-locator-update.service lib/systemd/system/terravox-locator-update.timer; do
    check "ships /usr/$file" grep -qx "./usr/$file" <<<"$files"
done
# terravox-lookup is one program: no library of its own, none loaded at run time.
check "ships no shared object" bash -c '! grep -q "\.so\(\.[0-9]*\)*$" <<<"$1"' _ "$files"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/terravox-lookup >"$scratch/terravox-lookup"
check "terravox-lookup loads no library at run time (no dlopen)" bash -c \
    'nm -D "$1" >"$1.symbols" && ! grep -qw dlopen "$1.symbols"' _ "$scratch/terravox-lookup"

# The update timer is the administrator's to enable: no maintainer script does.
check "the program's package has no postinst (nothing enables the update timer)" \
    bash -c '! dpkg-deb --info "$1" postinst >/dev/null 2>&1' _ "$deb"
unit() { dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/lib/systemd/system/terravox-locator-update.$1"; }
check "the service converts the system database from the location database" \
    grep -qx "ExecStart=/usr/bin/terravox-make-data --system --from location --quiet" <(unit service)
check "the timer runs it daily, catching up a missed run, at a random time" \
    test "$(unit timer | grep -cx 'OnCalendar=daily\|Persistent=true\|RandomizedDelaySec=1h')" = 3
# The data package's header names the installed source files, not where the build found them.
header=$(dpkg-deb --fsys-tarfile "$data_deb" | tar -xO ./usr/share/terravox-locator/data.dat | sed -n '/^#/p; /^#/!q')
check "the data package's header names no path of the build machine" \
    bash -c '! grep -qF -e "$1" -e "$2" -e build/sources <<<"$3"' _ "$build" "$source_dir" "$header"
check "  but the installed Tor files" grep -qx "# Source ranges: /usr/share/tor/geoip" <<<"$header"
# What the man pages and --help name is installed: no file of the source tree.
check "no man page names a file of the source tree" \
    bash -c '! for page in "$1"/*/*.1; do grep -HE "(docs|tools|resources)/" "$page"; done | grep .' _ "$source_dir"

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
fresh=(env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TERRAVOX_DATA HOME="$scratch/home")
expected=$'8.8.8.8\tUnited States\n2001:4860::8888\tUnited States'
check "a new account's terravox-lookup answers from the system database" \
    test "$("${fresh[@]}" "$bin/terravox-lookup" --max-age 0 8.8.8.8 2001:4860::8888)" = "$expected"
check "  with no conversion" test ! -e "$scratch/home/.local/share/terravox-locator"
check "  and, when it is old, says to make one of your own (the system's is not the user's to refresh)" \
    bash -c '"$@" 2>&1 >/dev/null | grep -q "a newer terravox-locator-data package brings fresher data"' _ \
    "${fresh[@]}" "$bin/terravox-lookup" --max-age 1 8.8.8.8
check "terravox-make-data makes the per-user database from the default source" \
    "${fresh[@]}" "$bin/terravox-make-data" --quiet
check "  in ~/.local/share/terravox-locator" test -s "$scratch/home/.local/share/terravox-locator/data.dat"
check "terravox-lookup finds it from any folder" test "$(cd / && "${fresh[@]}" "$bin/terravox-lookup" --info |
    sed -n 's/^database: //p' | head -n 1)" = "$scratch/home/.local/share/terravox-locator/data.dat"
check "no --help names a file of the source tree" bash -c '! { "$1/terravox-lookup" --help-all
    "$1/terravox-make-data" --help; "$1/terravox-locator-launch" --help; } | grep -E "(docs|tools|resources)/"' _ "$bin"
mkdir "$scratch/copy"
cp "$root/usr/share/terravox-locator/"data*.dat "$scratch/copy/"
check "the data package's database passes --info as the converter wrote it" \
    "$bin/terravox-lookup" --data "$scratch/copy/data.dat" --info >/dev/null
if [ -f /usr/share/tor/geoip ]; then
    check "a copy of it refreshes from the installed tor-geoipdb" \
        "$bin/terravox-make-data" --quiet --refresh --output "$scratch/copy/data.dat"
else
    check "a copy of it refreshes only with tor-geoipdb, and says to install it" bash -c \
        'said=$("$@" 2>&1); [ $? = 1 ] && grep -q "install Debian.s tor-geoipdb" <<<"$said"' _ \
        "$bin/terravox-make-data" --quiet --refresh --output "$scratch/copy/data.dat"
fi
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
env -u XDG_DATA_HOME HOME="$scratch/home2" PATH="$bin:\$PATH" $exec_line 2>"$scratch/menu.err" &
for _ in \$(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Terravox - ' && break
    kill -0 %1 2>/dev/null || { echo "the menu entry's command ended: status \$(wait %1; echo \$?)"; break; }
    sleep 0.1
done
xwininfo -root -tree >"$scratch/tree"
grep -c '"Terravox - ' "$scratch/tree" >"$scratch/windows"
window=\$(xwininfo -root -tree | grep '"Terravox - ' | awk '{print \$1}' | head -n 1)
xprop -id "\$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\\(.*\\)"/\\1/p' >"$scratch/class"
kill %1
SCRIPT
"$source_dir/tests/with-xvfb.sh" bash "$scratch/menu.sh" >"$scratch/menu.log" 2>&1 || cat "$scratch/menu.log"
check "the menu entry opens the window" test "$(cat "$scratch/windows" 2>/dev/null)" = 1 ||
    { cat "$scratch/menu.log" "$scratch/menu.err"; grep -v '^ *$' "$scratch/tree"; } 2>/dev/null | head -n 40
check "  on the system database, with nothing converted" test ! -e "$scratch/home2/.local/share/terravox-locator/data.dat"
check "  whose window class the menu entry names (StartupWMClass), so docks tie them together" test \
    "$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/example.breezon.TerravoxLocator.desktop")" = \
    "$(cat "$scratch/class" 2>/dev/null)"

# The administrator's system database, ahead of the data package's, and a purge.
if [ "$installed" = yes ] && [ -e "$system_dir" ]; then
    echo "skip the system database: $system_dir is there already, and stays as it was"
elif [ "$installed" = yes ]; then
    made_system=yes
    if command -v systemd-analyze >/dev/null; then
        check "the update units verify" systemd-analyze verify /usr/lib/systemd/system/terravox-locator-update.timer
    fi
    check "  and are not enabled" test -z "$(find /etc/systemd/system -name 'terravox-locator-update.*')"
    nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    check "terravox-make-data --system takes root, and writes nothing without it" bash -c \
        'said=$("$@" 2>&1); [ $? = 1 ] && grep -q "takes root" <<<"$said" && [ ! -e "$0" ]' "$system_dir" \
        "${nobody[@]}" "$bin/terravox-make-data" --system --quiet
    check "  and cannot be combined with --output" bash -c '"$@" 2>/dev/null; [ $? = 2 ]' _ \
        "$bin/terravox-make-data" --system --output "$scratch/data.dat"
    printf '8.8.8.0,8.8.8.255,AU\n2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,AU\n' \
        >"$scratch/dbip-country-lite-2020-01.csv"
    check "terravox-make-data --system converts into $system_dir" \
        "$bin/terravox-make-data" --quiet --system --ranges "$scratch/dbip-country-lite-2020-01.csv"
    check "  made 0755" test "$(stat -c %a "$system_dir")" = 755
    cd "$scratch/empty"
    fresh=(env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TERRAVOX_DATA HOME="$scratch/home3")
    mkdir "$scratch/home3" "$scratch/home4"  # the age is said once a day for each account
    check "a new account's terravox-lookup answers from it, ahead of the data package's" \
        test "$("${fresh[@]}" "${nobody[@]}" "$bin/terravox-lookup" --no-cache --max-age 0 8.8.8.8 2001:4860::8888)" = \
        $'8.8.8.8\tAustralia\n2001:4860::8888\tAustralia'
    check "  as --info says" test "$("${fresh[@]}" "$bin/terravox-lookup" --info | sed -n 's/^database: //p')" = \
        "$system_dir/data.dat"
    check "  and, when it is old, says how root refreshes it" bash -c \
        '"$@" 2>&1 >/dev/null | grep -q "data.dat is .* days old.*terravox-make-data --system --refresh"' _ \
        "${fresh[@]}" "$bin/terravox-lookup" --max-age 1 8.8.8.8
    check "the launcher opens a new account's window on it, with nothing converted" bash -c \
        '"$@" 2>&1 | grep -q "/var/lib/terravox-locator/data.dat is .* days old" &&
         [ ! -e "$HOME/.local/share/terravox-locator/data.dat" ]' _ \
        env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TERRAVOX_DATA HOME="$scratch/home4" "$bin/terravox-locator-launch" --prepare-only
    check "terravox-make-data --system --refresh refreshes it" \
        "$bin/terravox-make-data" --quiet --system --refresh
    if command -v systemctl >/dev/null; then
        systemctl enable terravox-locator-update.timer >/dev/null 2>&1
        check "systemctl enable links the timer (as the README says)" test -L "$timer_link"
    else
        echo "skip systemctl enable: systemd is not installed here"
    fi
    cd /
    check "purging removes both packages" bash -c \
        'dpkg --purge terravox-locator terravox-locator-data >"$0" 2>&1 || { cat "$0"; false; }' "$scratch/purge.log"
    installed=no
    check "  their files" test ! -e /usr/bin/terravox-lookup -a ! -e /usr/share/terravox-locator
    check "  the system database" test ! -e "$system_dir"
    check "  and the timer's link" test ! -L "$timer_link"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
