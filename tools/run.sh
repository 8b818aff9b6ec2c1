#!/usr/bin/env bash
# Installs what is missing, builds the program, makes its country database if
# there is none yet, and starts the window in the folder that holds it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/data-dir.sh

tools/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default

if [ ! -f "$data_dir/data.dat" ]; then
    mkdir -p "$data_dir"
    build/default/tools/terravox-make-data --output "$data_dir/data.dat"
fi

program="$PWD/build/default/ui/terravox-locator"
cd "$data_dir"
exec "$program"
