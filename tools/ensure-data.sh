#!/usr/bin/env bash
# Makes sure DATA_DIR holds usable country databases: makes data.dat and
# data6.dat when either is missing, and rebuilds them when data.dat is empty
# or does not load, or either no longer matches the checksum the converter
# wrote into it (a damaged file is kept beside it as FILE.broken). A file
# without a checksum, written by hand, is left alone.
# Usage: ensure-data.sh DATA_DIR BIN_DIR [converter options...]
set -euo pipefail
data_dir=$1
bin=$2
shift 2
data="$data_dir/data.dat"
data6="$data_dir/data6.dat"

problem=
if [ -e "$data" ]; then
    files=(--data "$data")
    [ -e "$data6" ] && files+=(--data6 "$data6")
    if [ ! -s "$data" ]; then
        problem="$data is empty"
    elif ! info=$("$bin/terravox-lookup" "${files[@]}" --info 2>/dev/null); then
        problem="$data or $data6 does not load"
    elif grep -q '^integrity: changed' <<<"$info"; then
        problem="$data has changed since it was written"
    elif grep -q '^IPv6 integrity: changed' <<<"$info"; then
        problem="$data6 has changed since it was written"
    fi
fi
if [ -n "$problem" ]; then
    for file in "$data" "$data6"; do
        [ -e "$file" ] && mv -f "$file" "$file.broken"
    done
    echo "The country database is damaged ($problem): kept as .broken beside it, making a new one." >&2
elif [ -e "$data" ] && [ -e "$data6" ]; then
    exit 0
fi
mkdir -p "$data_dir"
"$bin/terravox-make-data" --output "$data" --output6 "$data6" "$@"
