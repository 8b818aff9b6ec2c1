#!/usr/bin/env bash
# Installs what is missing, builds the program, makes its country database if
# there is none yet or it is damaged, and starts the window in the folder that
# holds it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake --build --preset default

tools/ensure-data.sh "$data_dir" "$bin"

cd "$data_dir"
exec "$bin/terravox-locator"
