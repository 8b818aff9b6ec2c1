#!/usr/bin/env bash
# Rewrites the country databases in the per-user data folder from the source
# their header names (Tor's range lists from Debian's tor-geoipdb, unpacked
# into build/sources, when there are none yet), e.g. after "location update"
# or a new download. Arguments go to terravox-make-data. The old files stay in place
# until the new ones are complete.
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake --build --preset default --target terravox-make-data
data="$("$bin/terravox-make-data" --print-data-dir)/data.dat"
if [ -f "$data" ]; then
    "$bin/terravox-make-data" --refresh "$@"
else
    "$bin/terravox-make-data" --ranges "$tor/geoip" --ranges6 "$tor/geoip6" "$@"
fi
