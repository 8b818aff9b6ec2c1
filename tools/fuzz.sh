#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each over its checked-in seed corpus and then for SECONDS more
# (default 30). New inputs go to a scratch corpus under build/fuzz, and a
# failing input to build/fuzz/artifacts/. A longer run: bash tools/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

tools/deps.sh clang-14 libclang-rt-14-dev llvm-14
# A failing input's report names functions and lines, not raw addresses.
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
[ -x "$ASAN_SYMBOLIZER_PATH" ] || { echo "fuzz: $ASAN_SYMBOLIZER_PATH is missing" >&2; exit 1; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p build/fuzz/artifacts
for target in loader_fuzz lookup_fuzz database6_fuzz compiled_index_fuzz sources_fuzz lines_fuzz; do
    seeds="tests/fuzz/corpus/${target%_fuzz}"
    scratch="build/fuzz/corpus/${target%_fuzz}"
    mkdir -p "$scratch"
    extra=()
    [ "$target" = loader_fuzz ] && extra=(tests/data/bad)
    echo "== $target for ${seconds}s"
    "build/fuzz/bin/$target" "$scratch" "$seeds" "${extra[@]}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|invariant broken)|ERROR|Done '
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
        echo "$target found a failing input (exit $status): see build/fuzz/artifacts/"
        exit 1
    fi
done
echo "fuzz: no failing input"
