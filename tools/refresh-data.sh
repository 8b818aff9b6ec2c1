#!/usr/bin/env bash
# Rewrites the country database from the installed Debian packages, e.g. after
# "sudo apt-get install --only-upgrade tor-geoipdb iso-codes". The old file
# stays in place until the new one is complete.
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake --build --preset default --target terravox-make-data

mkdir -p "$data_dir"
"$bin/terravox-make-data" --output "$data_dir/data.dat"
