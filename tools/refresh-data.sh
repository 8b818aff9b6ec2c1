#!/usr/bin/env bash
# Rewrites the country database from the installed Debian packages, e.g. after
# "sudo apt-get install --only-upgrade tor-geoipdb iso-codes". The old file
# stays in place until the new one is complete.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/data-dir.sh

tools/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target terravox-make-data

mkdir -p "$data_dir"
build/default/tools/terravox-make-data --output "$data_dir/data.dat"
