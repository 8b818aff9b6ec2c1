#!/usr/bin/env bash
# Builds the benchmarks and runs them on the real databases, made from Debian's
# packages into build/default/bench/: first the in-process figures (Google
# Benchmark), then whole processes, medians of repeated runs. Prints every
# figure with its goal. Arguments go to the Google Benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh --tests bc time geoip-bin geoip-database mmdb-bin linux-perf
tor=$(tools/tor-files.sh)

cmake --preset default >/dev/null
cmake --build --preset default --target load_bench lines_bench fresh_process paired_runs terravox-make-data terravox-lookup

bin=build/default/bin
folder=build/default/bench
data=$folder/data.dat
[ -f "$data" ] && [ -f "$folder/data6.dat" ] || "$bin/terravox-make-data" --quiet --ranges "$tor/geoip" --ranges6 "$tor/geoip6" --output "$data"
# The AS data: IPFire's location database (Debian's libloc-database) converted, with its
# data.dat and data6.dat, which the AS row answers from too.
location=$folder/location
mkdir -p "$location"
[ -f "$location/asn.dat" ] || "$bin/terravox-make-data" --quiet --from location \
    --ranges /var/lib/location/database.db --output "$location/data.dat" || true
[ -f "$location/asn.dat" ] && export TERRAVOX_BENCH_ASN=$PWD/$location/asn.dat
TERRAVOX_BENCH_DATA="$data" TERRAVOX_BENCH_DATA6="$folder/data6.dat" "$bin/load_bench" --benchmark_min_time=1 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
# The command on log lines (--in-lines, --field 1) against the same addresses alone.
TERRAVOX_BENCH_DATA="$data" "$bin/lines_bench" --benchmark_min_time=1 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"

# Whole processes.
export XDG_CACHE_HOME=$PWD/$folder/cache
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {  # COMMAND...: wall-clock seconds of one run, as the mean of 10 in a row
    local start end
    start=$(date +%s%N)
    for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    echo "scale=5; ($end - $start) / 10000000000" | bc
}
peak_kib() { { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
runs=5

[ -f "$folder/million.txt" ] || awk 'BEGIN { srand(1); for (i = 0; i < 1000000; i++)
    printf "%d.%d.%d.%d\n", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256) }' \
    >"$folder/million.txt"

# The database as an installed one is found, so that a one-off lookup is
# timed as users type it: terravox-lookup ADDRESS.
export TERRAVOX_DATA=$PWD/$data
lookup=("$bin/terravox-lookup")
"${lookup[@]}" 8.8.8.8 >/dev/null  # writes the compiled index
index_file=$(ls "$XDG_CACHE_HOME"/terravox-locator/*.idx | head -n 1)
with_index=$(for _ in $(seq $runs); do seconds "${lookup[@]}" 8.8.8.8; done | median)
text_only=$(for _ in $(seq 3); do seconds "${lookup[@]}" --no-cache 8.8.8.8; done | median)
first_run=$(for _ in $(seq 5); do
    rm -f "$XDG_CACHE_HOME"/terravox-locator/*
    start=$(date +%s%N)
    "${lookup[@]}" 8.8.8.8 >/dev/null
    echo "scale=5; ($(date +%s%N) - $start) / 1000000000" | bc
done | median)
"${lookup[@]}" 8.8.8.8 >/dev/null
batch() { for _ in $(seq 3); do seconds "${lookup[@]}" -f "$1" --file "$folder/million.txt"; done | median; }
[ -f "$folder/million.log" ] || awk '{ printf "%s - - [10/Oct/2000:13:55:36 -0700] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n", $1 }' \
    "$folder/million.txt" >"$folder/million.log"
in_lines=$(for _ in $(seq 3); do seconds "${lookup[@]}" --in-lines --file "$folder/million.log"; done | median)
nothing=$(for _ in $(seq $runs); do seconds /bin/true; done | median)
started=$(for _ in $(seq $runs); do seconds "${lookup[@]}" --version; done | median)
tsv=$(batch tsv)
csv=$(batch csv)
json=$(batch json)
peak=$(peak_kib "${lookup[@]}" --file "$folder/million.txt")
index_kib=$(( $(stat -c %s "$index_file") / 1024 ))
load=$(for _ in $(seq $runs); do "$bin/fresh_process" load "$data"; done | median)
read=$(for _ in $(seq $runs); do "$bin/fresh_process" read "$data"; done | median)

echo
echo "Whole processes, medians:"
printf '%-72s %s\n' "figure" "measured (goal)"
printf '%-72s %.1f ms (--version: %.1f ms, a process that does nothing: %.1f ms)\n' \
    "one address with a usable compiled index" "$(echo "$with_index * 1000" | bc)" "$(echo "$started * 1000" | bc)" \
    "$(echo "$nothing * 1000" | bc)"
printf '%-72s %.2f (at most 1.2)\n' "first run (text, index, compiled index written) / a run without the compiled index" \
    "$(echo "$first_run / $text_only" | bc -l)"
printf '%-72s %.2f (near 1)\n' "--version / a process that does nothing" "$(echo "$started / $nothing" | bc -l)"
printf '%-72s %.3f s (at most 0.09 s)\n' "1,000,000 addresses in TSV, beyond the one-address run" \
    "$(echo "$tsv - $with_index" | bc -l)"
printf '%-72s %.2f and %.2f (JSON at most 1.3)\n' "the same in CSV and JSON / TSV" "$(echo "$csv / $tsv" | bc -l)" \
    "$(echo "$json / $tsv" | bc -l)"
# Rates beyond the one-address run, in million lines a second; the goal was
# set when plain addresses went at 0.164 s a million (6.1 million a second).
plain_rate=$(echo "1 / ($tsv - $with_index)" | bc -l)
lines_rate=$(echo "1 / ($in_lines - $with_index)" | bc -l)
printf '%-72s %.1f M/s / %.1f M/s = %.2f; / 6.1 M/s = %.2f (at least 0.8)\n' \
    "log lines with --in-lines / the same addresses alone, now; when the goal was set" \
    "$lines_rate" "$plain_rate" "$(echo "$lines_rate / $plain_rate" | bc -l)" "$(echo "$lines_rate / 6.1" | bc -l)"
# The AS beside the country: a million addresses with the AS field against
# the same without it, from the location database's files, both compiled
# indexes present; pairs run alternately, so that the machine's other work
# weighs on both alike.
if [ -f "$location/asn.dat" ]; then
    as_lookup=("${lookup[@]}" --data "$location/data.dat" --file "$folder/million.txt")
    "${lookup[@]}" --data "$location/data.dat" --fields input,code2,asn 8.8.8.8 >/dev/null 2>&1  # writes both
    as_pairs=$(for _ in $(seq $runs); do
        echo "$(seconds "${as_lookup[@]}" --fields input,code2) $(seconds "${as_lookup[@]}" --fields input,code2,asn)"
    done)
    without_as=$(echo "$as_pairs" | awk '{ print $1 }' | median)
    with_as=$(echo "$as_pairs" | awk '{ print $2 }' | median)
    printf '%-72s %.3f s / %.3f s = %.2f (at most 1.3)\n' \
        "1,000,000 addresses with the AS / without (--fields input,code2,asn / input,code2)" "$with_as" \
        "$without_as" "$(echo "$with_as / $without_as" | bc -l)"
else
    echo "1,000,000 addresses with the AS: no asn.dat (terravox-make-data --from location wrote none)"
fi
printf '%-72s %d KiB / %d KiB = %.2f (at most 1.2 plus 10 MiB)\n' "peak memory with the compiled index / the compiled index" \
    "$peak" "$index_kib" "$(echo "$peak / $index_kib" | bc -l)"
printf '%-72s %.1f ms / %.1f ms = %.2f (at most 1.5)\n' "window's load / reading into huge pages and counting lines, fresh" \
    "$load" "$read" "$(echo "$load / $read" | bc -l)"

# The IPv6 load against the IPv4 load, a record and a byte each.
loads=$(TERRAVOX_BENCH_DATA="$data" TERRAVOX_BENCH_DATA6="$folder/data6.dat" "$bin/load_bench" \
    --benchmark_filter='BM_LoadDatabase6?$' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | grep _median)
load4=$(echo "$loads" | awk '$1 == "BM_LoadDatabase_median" { print $2 }')
load6=$(echo "$loads" | awk '$1 == "BM_LoadDatabase6_median" { print $2 }')
records4=$(grep -vc '^#' "$data")
records6=$(grep -vc '^#' "$folder/data6.dat")
printf '%-72s %.2f; a byte %.2f (at most 2; a byte at most 1)\n' "IPv6 load / IPv4 load, a record" \
    "$(echo "($load6 / $records6) / ($load4 / $records4)" | bc -l)" \
    "$(echo "($load6 / $(stat -c %s "$folder/data6.dat")) / ($load4 / $(stat -c %s "$data"))" | bc -l)"

# The exports: the MaxMind DB's size against the compiled index's, and the
# time an export adds to a conversion.
exports=$folder/exports
mkdir -p "$exports"
convert() { "$bin/terravox-make-data" --quiet --ranges "$tor/geoip" --ranges6 "$tor/geoip6" --output "$exports/data.dat" "$@"; }
plain_convert=$(for _ in 1 2 3; do start=$(date +%s%N); convert; echo "($(date +%s%N) - $start) / 1000000000" | bc -l; done | median)
mmdb_convert=$(for _ in 1 2 3; do start=$(date +%s%N); convert --export mmdb; echo "($(date +%s%N) - $start) / 1000000000" | bc -l; done | median)
all_convert=$(for _ in 1 2 3; do start=$(date +%s%N); convert --export mmdb,clickhouse,cidr-csv; echo "($(date +%s%N) - $start) / 1000000000" | bc -l; done | median)
printf '%-72s %d KiB / %d KiB = %.2f\n' "exported MaxMind DB / the compiled index" \
    "$(( $(stat -c %s "$exports/data.mmdb") / 1024 ))" "$index_kib" \
    "$(echo "$(stat -c %s "$exports/data.mmdb") / 1024 / $index_kib" | bc -l)"
printf '%-72s %.2f s; with every export %.2f s (the conversion alone: %.2f s)\n' \
    "time the MaxMind DB export adds to a conversion of both families" "$(echo "$mmdb_convert - $plain_convert" | bc -l)" \
    "$(echo "$all_convert - $plain_convert" | bc -l)" "$plain_convert"

# One address against the peers' one-address commands, in the same run:
# geoiplookup on Debian's GeoIP database, mmdblookup on our exported MaxMind DB.
yardstick() {  # LABEL COMMAND...: its median, or why there is none
    if ! command -v "$2" >/dev/null; then
        echo "$1: $2 is not installed" >&2
        return
    fi
    for _ in $(seq $runs); do seconds "${@:2}"; done | median
}
geoip=$(yardstick geoiplookup geoiplookup 8.8.8.8)
mmdb=$(yardstick mmdblookup mmdblookup --file "$exports/data.mmdb" --ip 8.8.8.8 country iso_code)
ratio() { [ -n "$2" ] && echo "$1 / $2" | bc -l || echo 0; }
printf '%-72s %.1f ms; / geoiplookup %.2f, / mmdblookup %.2f, / a process that does nothing %.2f\n' \
    "one address with a usable compiled index, against the peers" "$(echo "$with_index * 1000" | bc)" \
    "$(ratio "$with_index" "$geoip")" "$(ratio "$with_index" "$mmdb")" "$(ratio "$with_index" "$nothing")"
# The same as paired runs: geoiplookup and the lookup in turn, 101 rounds,
# each round's ratio, and the page faults of each.
if command -v geoiplookup >/dev/null; then
    paired=$("$bin/paired_runs" 101 -- geoiplookup 8.8.8.8 -- "${lookup[@]}" 8.8.8.8 -- /bin/true)
    read -r geoip_ms geoip_faults _ <<<"$(sed -n 1p <<<"$paired")"
    read -r one_ms one_faults one_ratio <<<"$(sed -n 2p <<<"$paired")"
    read -r true_ms true_faults _ <<<"$(sed -n 3p <<<"$paired")"
    printf '%-72s %.2f ms / %.2f ms: %.2f (at most 1.1); page faults %d / %d (within 20)\n' \
        "one address as typed / geoiplookup 8.8.8.8, paired runs (/bin/true: $true_ms ms, $true_faults)" \
        "$one_ms" "$geoip_ms" "$one_ratio" "$one_faults" "$geoip_faults"
fi
# The page faults the two take, as perf counts them (the measure the goal was
# set in): getrusage's also counts the pages the kernel maps on a program's
# request, as terravox-lookup asks for its code at start.
taken() { perf stat -x, -e page-faults -r 21 "$@" 2>&1 >/dev/null | awk -F, '$3 == "page-faults" { print $1 }'; }
if command -v geoiplookup >/dev/null && [ -n "$(taken /bin/true 2>/dev/null)" ]; then
    printf '%-72s %d / %d (within 20)\n' "page faults taken (perf stat -e page-faults), one address / geoiplookup" \
        "$(taken "${lookup[@]}" 8.8.8.8)" "$(taken geoiplookup 8.8.8.8)"
fi

# Where the rows that miss their goals stand against this machine's limits,
# measured in the same run, and what was tried on them.
echo
echo "Against the machine's limits:"
fault_us=$(for _ in $(seq $runs); do "$bin/fresh_process" faults; done | median)
faults() {  # COMMAND...: its minor page faults, the median of five runs
    if ! command -v "$1" >/dev/null; then
        echo 0
        return
    fi
    for _ in $(seq $runs); do /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -n 1; done | median
}
faults_one=$(faults "${lookup[@]}" 8.8.8.8)
faults_geoip=$(faults geoiplookup 8.8.8.8)
printf '%-72s %d (--version %d, geoiplookup %d, mmdblookup %d, /bin/true %d)\n' \
    "page faults of the one-address run" "$faults_one" "$(faults "${lookup[@]}" --version)" "$faults_geoip" \
    "$(faults mmdblookup --file "$exports/data.mmdb" --ip 8.8.8.8 country iso_code)" "$(faults /bin/true)"
printf '%-72s %.1f us; the faults beyond geoiplookup'"'"'s: %.2f ms of the %.2f ms between them\n' \
    "a page fault on this machine" "$fault_us" "$(echo "($faults_one - $faults_geoip) * $fault_us / 1000" | bc -l)" \
    "$(echo "($with_index - ${geoip:-0}) * 1000" | bc -l)"
echo "  tried: libstdc++ and libgcc linked in (177 to 145 faults); a lone argument read without building the"
echo "  command-line parser (2.96 M to 0.70 M instructions); a static glibc (about 100 faults) left out, since"
echo "  it would keep the resolver of --resolve from Debian's security updates; a lone address and --version"
echo "  answered without the option parser or C++ streams, the whole command loaded as a library for any"
echo "  other command line (1.18 to 1.03 of geoiplookup; a command line with options 0.55 ms slower)"

find_ns=$(TERRAVOX_BENCH_DATA="$data" TERRAVOX_BENCH_DATA6="$folder/data6.dat" "$bin/load_bench" \
    --benchmark_filter='BM_IndexedDatabaseFind/1$' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | awk '$1 ~ /_median$/ { print $2 }')
lookups=$(echo "${find_ns:-0} * 1000000 / 1000000000" | bc -l)
printf '%-72s %.0f ns an address: %.3f s; the rest (reading, writing) %.3f s\n' \
    "1,000,000 in TSV: the lookups alone, in one process, from the text" "${find_ns:-0}" "$lookups" \
    "$(echo "$tsv - $with_index - $lookups" | bc -l)"
one_thread=$(for _ in $(seq 3); do seconds "${lookup[@]}" --threads 1 --file "$folder/million.txt"; done | median)
printf '%-72s %.3f s; on every core (%d) %.3f s: %.2f times as fast\n' \
    "1,000,000 in TSV beyond the one-address run, on one thread" "$(echo "$one_thread - $with_index" | bc -l)" \
    "$(nproc)" "$(echo "$tsv - $with_index" | bc -l)" "$(echo "($one_thread - $with_index) / ($tsv - $with_index)" | bc -l)"
echo "  tried: a dotted address read once, the JSON parts of each country kept, large reads into the line"
echo "  reader's buffer, the compiled index in huge pages (1,744 to 204 page faults a million), a file in parts"
echo "  on every core (--threads); lookups of blocks of 16 lines with their buckets and starts prefetched"
echo "  together (183 to 194 ms a million: slower, the copies cost more than the waits they hide)"

# Some of the random addresses have no country: the command's status is then 1.
json_bytes=$({ "${lookup[@]}" -f json --file "$folder/million.txt" 2>/dev/null || true; } | wc -c)
tsv_bytes=$({ "${lookup[@]}" --file "$folder/million.txt" 2>/dev/null || true; } | wc -c)
printf '%-72s %d MiB / %d MiB = %.2f; the time / the bytes %.2f\n' "the million's answers in JSON / in TSV, bytes" \
    "$((json_bytes >> 20))" "$((tsv_bytes >> 20))" "$(echo "$json_bytes / $tsv_bytes" | bc -l)" \
    "$(echo "($json / $tsv) / ($json_bytes / $tsv_bytes)" | bc -l)"
echo "  tried: the parts of an answer that depend only on its country written from a table, a record's"
echo "  plain ASCII strings written without the JSON library"

records=$(for _ in $(seq $runs); do "$bin/fresh_process" records "$data"; done | median)
printf '%-72s %.1f ms; the window'"'"'s load / that %.2f\n' \
    "reading, counting lines, and writing the records' memory once, fresh" "$records" \
    "$(echo "$load / $records" | bc -l)"
echo "  tried: huge pages for the text and the records, one block for all records and names, lines counted"
echo "  eight bytes at a time; what is left is the reading of each line's numbers, codes and name"

bytes4=$(echo "$(stat -c %s "$data") / $records4" | bc -l)
bytes6=$(echo "$(stat -c %s "$folder/data6.dat") / $records6" | bc -l)
printf '%-72s %.1f and %.1f bytes (%.2f)\n' "a line of data6.dat and of data.dat" "$bytes6" "$bytes4" \
    "$(echo "$bytes6 / $bytes4" | bc -l)"
echo "  tried: addresses read in one pass of their hex groups (inet_pton only for other forms), each line read"
echo "  into the record it may become, a name scanned with one memchr a character class"
