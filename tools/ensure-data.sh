#!/usr/bin/env bash
# Makes sure DATA_DIR holds a usable data.dat: makes it when it is missing,
# and rebuilds it when it is empty, does not load, or no longer matches the
# checksum the converter wrote into it (the damaged file is kept beside it as
# data.dat.broken). A file without a checksum, written by hand, is left alone.
# Usage: ensure-data.sh DATA_DIR BIN_DIR [converter options...]
set -euo pipefail
data_dir=$1
bin=$2
shift 2
data="$data_dir/data.dat"

if [ -e "$data" ]; then
    problem=
    if [ ! -s "$data" ]; then
        problem="it is empty"
    elif ! info=$("$bin/terravox-lookup" --data "$data" --info 2>/dev/null); then
        problem="it does not load"
    elif grep -q '^integrity: changed' <<<"$info"; then
        problem="it has changed since it was written"
    fi
    [ -z "$problem" ] && exit 0
    mv -f "$data" "$data.broken"
    echo "$data is damaged ($problem): kept as $data.broken, making a new one." >&2
fi

mkdir -p "$data_dir"
"$bin/terravox-make-data" --output "$data" "$@"
