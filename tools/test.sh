#!/usr/bin/env bash
# Installs what is missing, checks the code's format, then builds and runs every test in the normal
# build, runs each fuzz target over its corpus for 10 seconds (TERRAVOX_FUZZ_SECONDS), and runs every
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
took() { echo "== $1 took $((SECONDS / 60)) min $((SECONDS % 60)) s"; SECONDS=0; }

took "installing and checking the format"
build_and_test default
took "the normal build and its tests"
bash tools/fuzz.sh "${TERRAVOX_FUZZ_SECONDS:-10}"
took "the fuzz build and its runs"
build_and_test sanitize
took "the sanitizer build and its tests"
