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
# Inputs of up to 8 KiB: hundreds of lines or records, more than any of the
# formats' structures needs (the corpora's longer inputs cover no edge that
# their first 8 KiB do not); longer inputs only make each run slower. The
# MaxMind DB writer's inputs, up to 128 bytes, are a dozen networks of each
# family: every edge of the writer and of the target is covered within that
# (longer ones add only the standard library's sort partitioning), and each
# network more adds a hundred nodes and four lookups to a run.
# Runs one target; its summary line goes to build/fuzz/TARGET.summary.
run_target() {
    local target=$1
    # The database's targets are beside it; the programs' parts' in tests/fuzz.
    local folder=tests/fuzz
    [ -f "database/tests/fuzz/$target.cpp" ] && folder=database/tests/fuzz
    local seeds="$folder/corpus/${target%_fuzz}"
    local scratch="build/fuzz/corpus/${target%_fuzz}"
    mkdir -p "$scratch"
    local extra=()
    [ "$target" = loader_fuzz ] && extra=(database/tests/data/bad)
    local dictionary=()
    [ -f "$folder/${target%_fuzz}.dict" ] && dictionary=(-dict="$folder/${target%_fuzz}.dict")
    local length=8192
    [ "$target" = mmdb_fuzz ] && length=128
    echo "== $target for ${seconds}s"
    local log=build/fuzz/$target.log
    local status=0
    "build/fuzz/bin/$target" "$scratch" "$seeds" "${extra[@]}" "${dictionary[@]}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$length" \
        -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ >"$log" 2>&1 || status=$?
    # One block a target, so that two targets' lines do not interleave.
    { echo "== $target done"; grep -E '^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|invariant broken)|ERROR|Done ' "$log" || true; } | cat
    if [ "$status" -ne 0 ]; then
        echo "$target found a failing input (exit $status): see build/fuzz/artifacts/ and $log"
        return 1
    fi
    # The runs, their rate and the edges covered, from libFuzzer's last lines.
    local runs rate edges
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    edges=$(grep -E '(DONE|pulse|NEW|REDUCE|INITED) +cov: ' "$log" | tail -n 1 | sed -E 's/.* cov: ([0-9]+).*/\1/')
    printf '%-22s %12s %10s %8s\n' "$target" "$runs" "$rate" "$edges" >"build/fuzz/$target.summary"
}

# Two targets at a time, one a core.
targets=(loader_fuzz lookup_fuzz database6_fuzz compiled_index_fuzz sources_fuzz lines_fuzz mmdb_fuzz)
running=()
failed=0
for target in "${targets[@]}"; do
    run_target "$target" &
    running+=($!)
    if [ "${#running[@]}" -eq 2 ]; then
        wait "${running[0]}" || failed=1
        running=("${running[@]:1}")
    fi
done
for pid in "${running[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || exit 1
echo
printf '%-22s %12s %10s %8s\n' target runs runs/s edges
for target in "${targets[@]}"; do
    cat "build/fuzz/$target.summary"
done
echo "fuzz: no failing input"
