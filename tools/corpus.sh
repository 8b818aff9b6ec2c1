#!/usr/bin/env bash
# Runs a fixed corpus through both commands and writes every output, with its exit status, into
# OUTDIR: addresses of both families, text that is no address, networks, log lines, summaries, the
# networks of countries, every format, and the converter's files and exports from Tor's files.
# Two trees' outputs compared with `diff -r` show a change of behaviour byte for byte.
# Usage: tools/corpus.sh BUILD_DIR OUTDIR
set -euo pipefail
bin=$(cd "$1/bin" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tor="$root/build/sources/tor-geoipdb/usr/share/tor"
work=/tmp/terravox-corpus  # one path for every run: the files name it
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/share" TERRAVOX_MAX_AGE=0
mkdir -p "$HOME"

# The converter: Tor's files with every export, then the files it wrote (the header's date and
# paths vary with the run, so the lines that name them are left out).
"$bin/terravox-make-data" --ranges "$tor/geoip" --ranges6 "$tor/geoip6" -o "$work/data.dat" \
    --export mmdb,clickhouse,cidr-csv >"$out/make-data.out" 2>&1 || echo "status $?" >>"$out/make-data.out"
for f in "$work"/data*; do
    case $f in
    *.mmdb) # the tree and data before the metadata, and the metadata but its build time
        /usr/bin/python3 -c 'import hashlib, maxminddb, sys
data = open(sys.argv[1], "rb").read()
meta = maxminddb.open_database(sys.argv[1]).metadata()
keys = "database_type description ip_version languages node_count record_size".split()
print(hashlib.sha256(data[:data.rfind(b"\xab\xcd\xefMaxMind.com")]).hexdigest(),
      [getattr(meta, key) for key in keys])' "$f" ;;
    *) grep -av -e '^# Written:' -e '^# Checkpoints' -e '^# Seal' "$f" | sha256sum ;;
    esac | sed "s|^|$(basename "$f") |" >>"$out/converter-files.sha256"
done

addresses=(8.8.8.8 1.1.1.1 0.0.0.0 255.255.255.255 10.0.0.1 127.0.0.1 192.168.1.1 224.0.0.1
    008.8.8.8 8.8.8 8.8.8.8.8 "8.8.8.8 trailing" 8.8.8.8x 256.1.1.1 -1.2.3.4 " 8.8.8.8" 1.2.3.4:80
    2001:4860:4860::8888 ::1 :: ::ffff:8.8.8.8 fe80::1 2a00:1450:4001::1 2001:db8::1 "[2001:db8::1]"
    2001:4860::/32 8.8.8.0/24 1.0.0.0-1.255.255.255 8.8.8.1/24 0.0.0.0/0 ::/0 "" hello
    "$(printf 'a\tb')" "=cmd" "+1" @x 1.0.0.0 1.0.0.255 1.0.1.0 223.255.255.255)
printf '%s\n' "${addresses[@]}" >"$work/addresses.txt"
cat >"$work/log.txt" <<'LOG'
1.2.3.4 - - [16/Dec/2026:10:00:00 +0000] "GET / HTTP/1.1" 200 512 "-" "curl/8.0"
client 8.8.8.8:443 and [2001:4860:4860::8888]:443 for=1.1.1.1 via 10.0.0.1
version 1.2.3.4.5 at 12:30:45 no address here
8.8.8.8 1.1.1.1
weird ::ffff:1.2.3.4 and 2a00:1450::1/64 then 300.1.1.1
LOG

run() {  # NAME ARGS...: one output file with the status at its end
    local name=$1
    shift
    (cd "$work" && "$bin/terravox-lookup" -d "$work/data.dat" "$@" >"$out/$name" 2>&1) ||
        echo "status $?" >>"$out/$name"
}
for cache in text index; do
    [ "$cache" = text ] && nc=--no-cache || nc=
    for format in tsv csv json; do
        run "$cache-addresses.$format" $nc -f "$format" -F "$work/addresses.txt"
        run "$cache-lines.$format" $nc -f "$format" -l "$work/log.txt"
        run "$cache-lines-all.$format" $nc -f "$format" -l --all "$work/log.txt"
        run "$cache-fields.$format" $nc -f "$format" --fields input,status,code3,first,last,name \
            -F "$work/addresses.txt"
    done
    run "$cache-summary" $nc -s -F "$work/addresses.txt"
    run "$cache-summary-code" $nc -s --by both -F "$work/addresses.txt"
    run "$cache-summary-lines" $nc -s -l --all "$work/log.txt"
    run "$cache-only" $nc --only US,AU,LOCAL -l --all "$work/log.txt"
    run "$cache-except" $nc --except US -F "$work/addresses.txt"
    run "$cache-found" $nc --found country,reserved -F "$work/addresses.txt"
    run "$cache-field2" $nc --field 2 "$work/log.txt"
    run "$cache-stdin" $nc - <"$work/addresses.txt"
done
for format in tsv csv json nft ipset; do
    run "networks-of.$format" -f "$format" --networks-of LI,MC
    run "networks-of-cidr.$format" -f "$format" --networks-of LI,VAT --cidr
done
run "networks-of-bad" --networks-of XX
run "usage-error" --fields nope 8.8.8.8
run "no-database" -d "$work/missing.dat" 8.8.8.8
