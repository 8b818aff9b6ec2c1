#!/usr/bin/env bash
# terravox-locator-launch --prepare-only with the built programs: a missing,
# empty, unloadable or damaged data.dat or data6.dat is made anew (a damaged
# one kept as FILE.broken); intact ones and ones written by hand are left alone,
# and so is a data.dat from a source with no IPv6 ranges.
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
check edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data.dat"' rebuilt
check data6-edited 'sealed "$dir/data.dat"; sed -i "s/United States/Elsewhere/" "$dir/data6.dat"' rebuilt

[ "$failures" -eq 0 ]
