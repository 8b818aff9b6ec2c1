#!/usr/bin/env bash
# Installs what is missing, builds the programs, and starts the window as the
# desktop menu does: the launcher makes the country database in the per-user
# data folder (from Tor's range lists, unpacked into build/sources) if there
# is none yet or it is damaged, and opens the window there.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# Only the programs the launcher starts: the tests and benchmarks are the test command's.
cmake --build --preset default --target terravox-locator terravox-lookup terravox-make-data
exec "$bin/terravox-locator-launch" -- --ranges "$tor/geoip" --ranges6 "$tor/geoip6"
