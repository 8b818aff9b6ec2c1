#!/usr/bin/env bash
# Runs a command against a real X server: a fresh Xvfb on a free display,
# ended when the command ends. Qt is told to use it (QT_QPA_PLATFORM=xcb).
set -euo pipefail

scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT

for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

status=0
DISPLAY=":$(head -n 1 "$scratch/display")" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
