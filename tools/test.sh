#!/usr/bin/env bash
# Installs what is missing, checks the code's format, then builds and runs every test in the normal
# build, runs each fuzz target over its corpus for 30 seconds, and runs every
# test again in the AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh --tests
tools/tor-files.sh >/dev/null  # the real data the tests convert, before the build is configured
# The servers that read the exports, unpacked, not installed: installing would start their services.
tools/server-files.sh nginx nginx libnginx-mod-http-geoip2 >/dev/null
tools/server-files.sh clickhouse clickhouse-server clickhouse-common >/dev/null
bash tools/check-format.sh

build_and_test() {
    echo "== $1 build"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1"
}

build_and_test default
bash tools/fuzz.sh
build_and_test sanitize
