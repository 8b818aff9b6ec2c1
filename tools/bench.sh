#!/usr/bin/env bash
# Builds the benchmarks and runs them on the real databases, made from Debian's
# packages into build/default/bench/data.dat and data6.dat. Prints the figures and their goals.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target load_bench terravox-make-data

data=build/default/bench/data.dat
[ -f "$data" ] && [ -f "${data%/*}/data6.dat" ] || build/default/bin/terravox-make-data --quiet --output "$data"
TERRAVOX_BENCH_DATA="$data" TERRAVOX_BENCH_DATA6="${data%/*}/data6.dat" build/default/bin/load_bench --benchmark_min_time=1 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"
