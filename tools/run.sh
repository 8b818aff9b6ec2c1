#!/usr/bin/env bash
# Installs what is missing, builds the program, makes its country database if
# there is none yet, and starts the window in the folder that holds it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake --build --preset default

if [ ! -f "$data_dir/data.dat" ]; then
    mkdir -p "$data_dir"
    "$bin/terravox-make-data" --output "$data_dir/data.dat"
fi

cd "$data_dir"
exec "$bin/terravox-locator"
