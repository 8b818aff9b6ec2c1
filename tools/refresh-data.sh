#!/usr/bin/env bash
# Rewrites the country databases in the per-user data folder from the
# installed Debian packages, e.g. after
# "sudo apt-get install --only-upgrade tor-geoipdb iso-codes". The old files
# stay in place until the new ones are complete.
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake --build --preset default --target terravox-make-data
"$bin/terravox-make-data"
