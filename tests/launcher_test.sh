#!/usr/bin/env bash
# terravox-locator-launch --prepare-only with the built programs: a missing,
# empty, unloadable or damaged data.dat or data6.dat is made anew (a copy of a
# damaged one kept as FILE.broken, never over an earlier copy); intact ones,
# edited ones that load and ones written by hand are left alone, and so is a
# data.dat from a source with no IPv6 ranges; nothing is moved when no new
# database can be made; an account without one uses the system's.
# Usage: launcher_test.sh BIN_DIR
set -euo pipefail
bin=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '16777216,16777471,AU\n134744064,134744319,US\n' >"$scratch/ranges"
printf '2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,US\n' >"$scratch/ranges6"
sources=(--ranges "$scratch/ranges" --ranges6 "$scratch/ranges6")
failures=0

check() {  # LABEL SETUP EXPECTED-OUTCOME
    local label=$1 setup=$2 expected=$3 dir="$scratch/$1/terravox-locator"
    mkdir -p "$dir"
    eval "$setup"
    local before=
    [ -e "$dir/data.dat" ] && before=$(cat "$dir/data.dat")
    local had6=no
    [ -e "$dir/data6.dat" ] && had6=yes
    local said
    said=$(XDG_DATA_HOME="$scratch/$label" "$bin/terravox-locator-launch" --prepare-only -- --quiet "${sources[@]}" 2>&1) || { echo "FAIL $label: exit $?: $said"; failures=$((failures + 1)); return; }
    local outcome
    if [ -e "$dir/data.dat.broken" ]; then
        outcome=rebuilt
        [ "$(cat "$dir/data.dat.broken")" = "$before" ] || outcome="rebuilt, old file lost"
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
check empty ': >"$dir/data.dat"' rebuilt
check does-not-load 'printf "# nothing\n" >"$dir/data.dat"' rebuilt
check cut-in-half 'sealed "$dir/full"; head -c "$(($(wc -c <"$dir/full") - 10))" "$dir/full" >"$dir/data.dat"' rebuilt
check edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data.dat"' kept
check data6-edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data6.dat"' kept

check hand-written-without-data6 'printf "16777216;16777471;AU;AUS;My own office range\n" >"$dir/data.dat"' kept
check random-bytes 'head -c 3000 /dev/urandom | tr -d "\n#\000" >"$dir/data.dat"' rebuilt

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
