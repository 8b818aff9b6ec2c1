#!/usr/bin/env bash
# terravox-locator-launch --prepare-only with the built programs: a missing,
# empty, unloadable or damaged (cut short, not one range) data.dat or
# data6.dat is made anew (a whole copy of each file kept as FILE.broken, never
# over an earlier copy, and the log naming the file at fault); intact ones,
# edited ones that load and ones written by hand are left alone, and so is a
# data.dat from a source with no IPv6 ranges; nothing is moved when no new
# database can be made, or no copy (a full disk); an account without one uses
# the system's.
# Usage: launcher_test.sh BIN_DIR
set -euo pipefail
bin=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '16777216,16777471,AU\n134744064,134744319,US\n' >"$scratch/ranges"
printf '2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,US\n' >"$scratch/ranges6"
sources=(--ranges "$scratch/ranges" --ranges6 "$scratch/ranges6")
failures=0

# The files the log says are damaged: data.dat, data6.dat or both (data.dat+data6.dat).
blamed() {
    grep "is damaged" <<<"$1" | grep -o "/data6\?\.dat: " | sort -u | tr -d '/: ' | paste -sd+ || true
}

check() {  # LABEL SETUP EXPECTED-OUTCOME
    local label=$1 setup=$2 expected=$3 dir="$scratch/$1/terravox-locator"
    mkdir -p "$dir"
    eval "$setup"
    local before=
    [ -e "$dir/data.dat" ] && before=$(cat "$dir/data.dat")
    local had6=no
    [ -e "$dir/data6.dat" ] && had6=yes && cp "$dir/data6.dat" "$scratch/$label/before6"
    local said
    said=$(XDG_DATA_HOME="$scratch/$label" "$bin/terravox-locator-launch" --prepare-only -- --quiet "${sources[@]}" 2>&1) || { echo "FAIL $label: exit $?: $said"; failures=$((failures + 1)); return; }
    local outcome
    if [ -e "$dir/data.dat.broken" ]; then
        outcome="rebuilt for $(blamed "$said")"
        [ "$(cat "$dir/data.dat.broken")" = "$before" ] || outcome="rebuilt, old file lost"
        [ "$had6" = no ] || cmp -s "$dir/data6.dat.broken" "$scratch/$label/before6" || outcome="rebuilt, old data6.dat lost"
        grep -q "damaged" <<<"$said" || outcome="rebuilt silently"
        [ -e "$dir/data6.dat" ] || outcome="rebuilt without data6.dat"
    elif [ "$(cat "$dir/data.dat")" = "$before" ] && { [ "$had6" = yes ] || [ ! -e "$dir/data6.dat" ]; }; then
        outcome=kept
    else
        outcome=made
    fi
    [ "$outcome" = kept ] || "$bin/terravox-lookup" --data "$dir/data.dat" --info | grep -q '^integrity: intact' ||
        outcome="$outcome, but not intact"
    if [ "$outcome" = "$expected" ]; then
        echo "ok   $label: $outcome"
    else
        echo "FAIL $label: $outcome, expected $expected"
        failures=$((failures + 1))
    fi
}

sealed() { "$bin/terravox-make-data" --quiet "${sources[@]}" --output "$1" --output6 "$(dirname "$1")/data6.dat"; }

check missing ':' made
check intact 'sealed "$dir/data.dat"' kept
check written-by-hand 'printf "1;2;AU;AUS;Mine\n" >"$dir/data.dat"; printf "::1;::1;AU;AUS;Mine\n" >"$dir/data6.dat"' kept
check data6-missing 'sealed "$dir/data.dat"; rm "$dir/data6.dat"' made
printf '1.0.0.0,1.0.0.255,AU\n' >"$scratch/dbip.csv"
check ipv4-only-source '"$bin/terravox-make-data" --quiet --ranges "$scratch/dbip.csv" --output "$dir/data.dat"' kept
check empty ': >"$dir/data.dat"' "rebuilt for data.dat"
check does-not-load 'printf "# nothing\n" >"$dir/data.dat"' "rebuilt for data.dat"
check cut-in-half 'sealed "$dir/full"; head -c "$(($(wc -c <"$dir/full") - 10))" "$dir/full" >"$dir/data.dat"' "rebuilt for data.dat"
check edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data.dat"' kept
check data6-edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data6.dat"' kept

check hand-written-without-data6 'printf "16777216;16777471;AU;AUS;My own office range\n" >"$dir/data.dat"' kept
check random-bytes 'head -c 3000 /dev/urandom | tr -d "\n#\000" >"$dir/data.dat"' "rebuilt for data.dat"

# Cut short is told by the seal, not by the last byte: a cut at a line end is
# damage, a line of the user'"'"'s own added without its line end, or a range
# removed with the last line still there, is an edit.
check cut-at-a-line-end 'sealed "$dir/data.dat"; sed -i "\$d" "$dir/data.dat"' "rebuilt for data.dat"
check added-without-a-line-end 'sealed "$dir/data.dat"; printf "3221225984;3221226239;ZZ;XZZ;My lab" >>"$dir/data.dat"' kept
check range-removed 'sealed "$dir/data.dat"; sed -i "/^16777216;/d" "$dir/data.dat"' kept
# A damaged data6.dat is made anew as data.dat is, and named.
check data6-random-bytes 'sealed "$dir/data.dat"; head -c 3000 /dev/urandom | tr -d "\n#\000" >"$dir/data6.dat"' "rebuilt for data6.dat"
check data6-cut-short 'sealed "$dir/data.dat"; truncate -s -10 "$dir/data6.dat"' "rebuilt for data6.dat"
check data6-cut-at-a-line-end 'sealed "$dir/data.dat"; sed -i "\$d" "$dir/data6.dat"' "rebuilt for data6.dat"
check both-cut-short 'sealed "$dir/data.dat"; sed -i "\$d" "$dir/data.dat" "$dir/data6.dat"' "rebuilt for data.dat+data6.dat"
# A file written by hand is the user'"'"'s even when its header (copied from the
# converter'"'"'s) names Tor: no data6.dat is made beside it, nothing replaced.
check hand-written-naming-tor '
    sealed "$dir/full"; rm "$dir/data6.dat"
    grep "^#" "$dir/full" | grep -v "^# \(Ranges\|Checksum\|Checkpoints\):" >"$dir/data.dat"
    grep -q "^# Source kind: tor" "$dir/data.dat" || echo "the fixture names no Tor source" >&2
    printf "16777216;16777471;AU;AUS;My own office range\n" >>"$dir/data.dat"' kept

# Checks one case that the table above does not fit: LABEL COMMANDS, which
# set the scene in $dir, run the launcher and say what is wrong, if anything.
case_of() {
    local label=$1 dir="$scratch/$1/terravox-locator" problem
    mkdir -p "$dir"
    problem=$(dir=$dir label=$label; eval "$2")
    if [ -z "$problem" ]; then
        echo "ok   $label"
    else
        echo "FAIL $label: $problem"
        failures=$((failures + 1))
    fi
}
launch() { XDG_DATA_HOME="$scratch/$label" "$bin/terravox-locator-launch" --prepare-only -- --quiet "${sources[@]}" 2>&1; }

# An earlier copy is never overwritten: the next one is numbered.
case_of earlier-copy-kept '
    printf "# nothing\n" >"$dir/data.dat"; echo earlier >"$dir/data.dat.broken"
    launch >/dev/null || echo "status $?"
    [ "$(cat "$dir/data.dat.broken")" = earlier ] || echo "the earlier copy was overwritten"
    [ "$(cat "$dir/data.dat.broken.1")" = "# nothing" ] || echo "no numbered copy of the damaged file"'

# An edited database that loads is the user'"'"'s: kept, and the log says so.
case_of edited-said '
    sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data.dat"
    said=$(launch) || echo "status $?"
    grep -q "has been edited .* kept as it is" <<<"$said" || echo "said: $said"'

# When the new files cannot be made, nothing is moved and no copy is left behind.
case_of nothing-moved-without-a-source '
    cp "$scratch/ranges" "$scratch/gone"; cp "$scratch/ranges6" "$scratch/gone6"
    "$bin/terravox-make-data" --quiet --ranges "$scratch/gone" --ranges6 "$scratch/gone6" --output "$dir/data.dat"
    rm "$scratch/gone" "$scratch/gone6"; head -n 5 "$dir/data.dat" >"$dir/cut" && mv "$dir/cut" "$dir/data.dat"
    before=$(cat "$dir/data.dat" "$dir/data6.dat")
    XDG_DATA_HOME="$scratch/$label" "$bin/terravox-locator-launch" --prepare-only -- --quiet \
        --ranges "$scratch/gone" >/dev/null 2>&1 && echo "status 0 though nothing could be made"
    [ "$(cat "$dir/data.dat" "$dir/data6.dat")" = "$before" ] || echo "the files changed"
    ! ls "$dir" | grep -q broken || echo "copies were left: $(ls "$dir")"'

# A file of the user'"'"'s own beside a damaged one is made anew with it, and
# the log says where it went.
case_of own-file-beside-damaged-data6 '
    printf "16777216;16777471;AU;AUS;My own office range\n" >"$dir/data.dat"; printf "garbage\n" >"$dir/data6.dat"
    said=$(launch) || echo "status $?"
    grep -q "My own office range" "$dir/data.dat.broken" || echo "no copy of the user'"'"'s data.dat"
    grep -q "/data.dat, edited or written by hand, .* its copy holds it" <<<"$said" || echo "said: $said"'

# On a full disk no whole copy can be kept: nothing is replaced, no part of a
# copy is left behind, and the log says so. The disk is a small tmpfs in a
# mount namespace of the test'"'"'s own (as root), gone with it.
full_disk() {  # DIR, in that namespace: says what is wrong, if anything
    local dir=$1
    mount -t tmpfs -o size=256k tmpfs "$dir" || { echo "cannot mount"; return; }
    for n in $(seq 600); do printf '2001:db8:%x::,2001:db8:%x::ffff,DE\n' "$n" "$n"; done >"$scratch/many6"
    "$bin/terravox-make-data" --quiet --ranges "$scratch/ranges" --ranges6 "$scratch/many6" --output "$dir/data.dat"
    truncate -s -10 "$dir/data.dat"
    cp "$dir/data.dat" "$dir/data6.dat" "$scratch/"
    # Room for the copy of data.dat (a page), not for that of data6.dat (30 kB).
    dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null || true
    truncate -s -12k "$dir/filler"
    said=$(launch) && echo "status 0 though nothing was made anew"
    grep -q "no whole copy of $dir/data6.dat could be kept.*nothing is replaced" <<<"$said" || echo "said: $said"
    ! ls "$dir" | grep -q broken || echo "copies were left: $(ls "$dir")"
    cmp -s "$dir/data.dat" "$scratch/data.dat" && cmp -s "$dir/data6.dat" "$scratch/data6.dat" ||
        echo "the files changed"
}
if ! unshare -m mount -t tmpfs -o size=4k tmpfs "$scratch" 2>/dev/null; then
    echo "skip full-disk: no tmpfs can be mounted here (it takes root and mount namespaces)"
else
    case_of full-disk '
        unshare -m bash -c "$(declare -p bin scratch sources label; declare -f sealed launch full_disk); full_disk \"\$1\"" _ "$dir"'
fi

# An account without a database of its own answers from the system'"'"'s (the
# data package'"'"'s, in <prefix>/share/terravox-locator): nothing is converted.
case_of system-database-used '
    prefix="$scratch/prefix"; mkdir -p "$prefix/bin" "$prefix/share/terravox-locator"
    cp "$bin/terravox-locator-launch" "$bin/terravox-make-data" "$bin/terravox-lookup" "$prefix/bin/"
    sealed "$prefix/share/terravox-locator/data.dat"
    XDG_DATA_HOME="$scratch/$label" "$prefix/bin/terravox-locator-launch" --prepare-only -- --quiet \
        "${sources[@]}" >/dev/null 2>&1 || echo "status $?"
    [ ! -e "$dir/data.dat" ] || echo "a per-account database was made"'

# A database of another source that still loads is not replaced by the
# converter options'"'"' source (Tor-like ranges here).
case_of other-source-kept '
    printf "1.0.0.0,1.0.0.255,AU\n2001:db8::,2001:db8::ff,AU\n" >"$scratch/dbip-gone.csv"
    "$bin/terravox-make-data" --quiet --ranges "$scratch/dbip-gone.csv" --output "$dir/data.dat"
    rm "$scratch/dbip-gone.csv"; sed -i "s/Australia/Elsewhere/" "$dir/data.dat"
    launch >/dev/null
    grep -q "^# Source kind: dbip" "$dir/data.dat" || echo "replaced by another source"
    grep -q Elsewhere "$dir/data.dat" || echo "the edited file was not kept"'

# An old source is said in the log.
case_of old-source-said '
    printf "1.0.0.0,1.0.0.255,AU\n" >"$scratch/dbip-country-lite-2020-01.csv"
    "$bin/terravox-make-data" --quiet --ranges "$scratch/dbip-country-lite-2020-01.csv" --output "$dir/data.dat"
    said=$(launch)
    grep -q "days old (source date 2020-01" <<<"$said" || echo "said: $said"'

# The note shown while a database is made goes when the launcher does, even
# one that ends without closing it.
case_of busy-note-ends-with-the-launcher '
    bash -c "QT_QPA_PLATFORM=offscreen \"$bin/terravox-locator\" --busy Working 2>/dev/null & echo \$! >\"$dir/pid\"
        sleep 1; kill -0 \$! && echo shown >\"$dir/shown\""
    [ -e "$dir/shown" ] || echo "the note was not shown while the launcher ran"
    for _ in $(seq 50); do kill -0 "$(cat "$dir/pid")" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$(cat "$dir/pid")" 2>/dev/null || { kill "$(cat "$dir/pid")"; echo "still shown after the launcher ended"; }'

# Without a home there is no data folder: nothing is made under /.
case_of no-home '
    said=$(env -u HOME -u XDG_DATA_HOME "$bin/terravox-locator-launch" --prepare-only 2>&1) && echo "status 0"
    grep -q "no folder for the country database" <<<"$said" || echo "said: $said"'

[ "$failures" -eq 0 ]
