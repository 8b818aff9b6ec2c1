#!/usr/bin/python3
"""terravox-make-data's conversions of the binary databases, checked against
the peers' own readers: IPFire's location database (Debian's
libloc-database) against libloc's lookup, and MaxMind DB files written by
Perl's reference writer against libmaxminddb's Python reader. Addresses at
and around the edges of thousands of networks, as each peer lists them, must
answer the same country, and the same autonomous system (number and name)
from asn.dat, as terravox-lookup answers them. ASN CSV files of both shapes, made here, must answer at every
range's edges as their own lines say.

Usage: peer_sources_test.py BIN_DIR SOURCE_DIR. Exits 77 (skipped) when the
peers' modules or Debian's location database are not installed.
"""
import bisect
import csv
import ipaddress
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import check, differences, edges, our_codes  # noqa: E402

try:
    import location
    import maxminddb
except ImportError as missing:
    print(f"skipped: {missing} (python3-location and python3-maxminddb, from tools/deps.sh)")
    sys.exit(77)

BIN, SOURCE = sys.argv[1], sys.argv[2]
LOCATION_DB = "/var/lib/location/database.db"


def convert(source, folder, *options):
    data = os.path.join(folder, "data.dat")
    run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", "--ranges", source, "--output", data, *options],
                         capture_output=True, text=True)
    return run, data


def compare(label, expected, data):
    wrong = differences(expected, our_codes(BIN, data, list(expected)))
    check(f"{label}: {len(expected)} addresses answer as the peer does", not wrong,
          f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))


def our_ases(data, addresses, as_data=None):
    """Each address's (AS number, name or None) as terravox-lookup answers it from the asn.dat beside data.dat
    (or from `as_data`, beside a data.dat of its own); None for no AS."""
    run = subprocess.run([f"{BIN}/terravox-lookup", "--data", data, "--no-cache", "--max-age", "0",
                          "--fields", "input,asn,as_name", "--format", "json",
                          *(["--asn", as_data] if as_data else [])],
                         input="".join(f"{a}\n" for a in addresses), capture_output=True, text=True)
    if run.stderr:
        print(run.stderr)  # status 1 says only that some had no country
    answers = [json.loads(line) for line in run.stdout.splitlines()]
    return {a["input"]: (a["asn"], a["as_name"]) if a["asn"] is not None else None for a in answers}


def country_data(scratch):
    """A data.dat of its own, for terravox-lookup to answer from beside an asn.dat written without one."""
    folder = os.path.join(scratch, "country")
    os.mkdir(folder)
    ranges = os.path.join(folder, "ranges.csv")
    with open(ranges, "w", encoding="utf-8") as out:
        out.write("1.0.0.0,1.0.0.255,AU\n2001:db8::,2001:db8::ff,AU\n")
    run, data = convert(ranges, folder)
    check("a country database to answer beside AS data alone converts", run.returncode == 0, run.stderr)
    return data


def compare_ases(label, expected, data, as_data=None):
    wrong = differences(expected, our_ases(data, list(expected), as_data))
    check(f"{label}: {len(expected)} addresses have the AS the peer gives", not wrong,
          f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))


def location_as(db, address):
    try:
        network = db.lookup(address)
    except OSError:
        return None
    if not network or not network.asn:
        return None
    system = db.get_as(network.asn)
    return network.asn, (system.name or None) if system else None


def location_code(db, address):
    # python3-location raises the errno libloc left behind (often ENOENT, on a
    # machine without the signing key) when no network holds the address.
    try:
        network = db.lookup(address)
    except OSError:
        return None
    return (network.country_code or None) if network else None


def test_location(scratch):
    if not os.path.exists(LOCATION_DB):
        print(f"skipped: {LOCATION_DB} (libloc-database) is not installed")
        return
    run, data = convert(LOCATION_DB, scratch)
    check("the location database converts", run.returncode == 0, run.stderr)
    header = open(data, encoding="utf-8").read(4096)
    db = location.Database(LOCATION_DB)
    key = "/var/lib/location/signing-key.pem"  # Debian's location package installs it
    signature = f"# | Signature: verified with {key}" if os.path.exists(key) else \
        f"# | Signature: not checked (no key at {key}"
    for line in ("# Source kind: location", "# Licence: CC BY-SA 4.0", "# | Vendor: IPFire Project", signature):
        check(f"its header says {line!r}", line in header, header)
    sampler = random.Random(1)
    networks = [n for n in db.networks if sampler.random() < 3000 / 1_300_000]
    addresses = {a for n in networks for a in edges(ipaddress.ip_network(str(n)))}
    addresses |= {str(ipaddress.IPv4Address(sampler.getrandbits(32))) for _ in range(2000)}
    addresses |= {str(ipaddress.IPv6Address(0x2 << 124 | sampler.getrandbits(124))) for _ in range(2000)}
    compare("the location database", {a: location_code(db, a) for a in sorted(addresses)}, data)
    compare_ases("the location database's asn.dat", {a: location_as(db, a) for a in sorted(addresses)}, data)
    test_networks_of_as(db, data)
    refresh = subprocess.run([f"{BIN}/terravox-make-data", "--refresh", "--output", data], capture_output=True,
                             text=True)
    check("--refresh follows it, and rewrites nothing when it has not changed",
          refresh.returncode == 0 and refresh.stderr.count("Unchanged: ") == 3, refresh.stderr)


def less(network, block):
    """`network` without the addresses of `block` (CIDR networks nest or are apart)."""
    if network.version != block.version or not network.overlaps(block):
        return [network]
    return [] if network.subnet_of(block) else list(network.address_exclude(block))


def test_networks_of_as(db, data, asn=15169):
    """--networks-of ASN --cidr: blocks that all answer the AS, libloc's lookup agreeing, and that cover
    exactly the AS's ranges of asn.dat less what answers LOCAL or as IPv4."""
    run = subprocess.run([f"{BIN}/terravox-lookup", "--data", data, "--no-cache", "--max-age", "0",
                          "--networks-of", f"AS{asn}", "--cidr"], capture_output=True, text=True)
    blocks = [ipaddress.ip_network(line) for line in run.stdout.split()]
    check(f"--networks-of AS{asn} --cidr lists blocks", run.returncode == 0 and blocks, run.stderr)
    inside = [str(a) for b in blocks for a in (b[0], b[-1])]
    ours = our_ases(data, inside)
    wrong = [a for a in inside if (ours.get(a) or (None,))[0] != asn or (location_as(db, a) or (None,))[0] != asn]
    check(f"each of its {len(blocks)} blocks answers AS{asn} at both ends, here and in libloc", not wrong,
          f"{len(wrong)} do not, e.g. {wrong[:5]}")
    local = [ipaddress.ip_network(n) for n in ("10.0.0.0/8", "127.0.0.0/8", "::1/128", "fc00::/7", "fe80::/10",
                                               "::ffff:0:0/96")]
    expected = []
    for line in open(os.path.join(os.path.dirname(data), "asn.dat"), encoding="utf-8"):
        fields = line.rstrip("\n").split(";")
        if len(fields) == 3 and fields[2] == str(asn):
            first, last = ipaddress.ip_address(fields[0]), ipaddress.ip_address(fields[1])
            for network in ipaddress.summarize_address_range(first, last):
                pieces = [network]
                for block in local:
                    pieces = [q for p in pieces for q in less(p, block)]
                expected += pieces
    covered = lambda networks: sorted(ipaddress.collapse_addresses(n for n in networks if n.version == 4)) + \
        sorted(ipaddress.collapse_addresses(n for n in networks if n.version == 6))
    check(f"they cover exactly AS{asn}'s ranges of asn.dat", covered(blocks) == covered(expected),
          f"{len(covered(blocks))} blocks against {len(covered(expected))}")


def mmdb_code(reader, address):
    record = reader.get(address) or {}
    for place in ("country", "registered_country"):
        if "iso_code" in record.get(place, {}):
            return record[place]["iso_code"].upper()
    return record.get("country_code", "").upper() or None


def test_mmdb(scratch):
    for version in (6, 4):
        folder = os.path.join(scratch, f"mmdb{version}")
        os.mkdir(folder)
        mmdb = os.path.join(folder, "test.mmdb")
        written = subprocess.run(["perl", f"{SOURCE}/tests/peers/make_mmdb.pl", mmdb, str(version)],
                                 check=True, capture_output=True, text=True).stdout.split()
        run, data = convert(mmdb, folder)
        check(f"an IPv{version} tree converts", run.returncode == 0, run.stderr)
        reader = maxminddb.open_database(mmdb, maxminddb.MODE_FILE)
        addresses = {a for n in written for a in edges(ipaddress.ip_network(n))}
        # An IPv4-mapped address answers from the IPv4 ranges, as the tree's alias does.
        addresses |= {"::ffff:8.8.8.8", "::ffff:1.0.1.0"} if version == 6 else set()
        compare(f"a MaxMind DB with an IPv{version} tree", {a: mmdb_code(reader, a) for a in addresses}, data)
        header = open(data, encoding="utf-8").read(2048)
        check(f"IPv{version} tree: the build time is the source date",
              "# Source date: " in header and "(the file's build time)" in header, header)
    aliases = open(os.path.join(scratch, "mmdb6", "data6.dat"), encoding="utf-8").read()
    check("the IPv4 tree's aliases (::ffff:0:0/96, 6to4, Teredo) are not written as IPv6 ranges",
          "\n::ffff:" not in aliases and "\n2002:" not in aliases and "\n2001::" not in aliases, aliases)


def mmdb_as(reader, address):
    record = reader.get(address) or {}
    number = record.get("autonomous_system_number")
    return (number, record.get("autonomous_system_organization")) if number else None


def test_mmdb_as(scratch, country):
    """ASN files (by their type, or by records of no country) write asn.dat alone; a file of both writes all."""
    for layout, version, alone in (("asn", 6, True), ("asn", 4, True), ("asn-untyped", 6, True), ("both", 6, False)):
        label = f"a MaxMind DB of layout {layout}, IPv{version}"
        folder = os.path.join(scratch, f"mmdb-{layout}-{version}")
        os.mkdir(folder)
        mmdb = os.path.join(folder, "test.mmdb")
        written = subprocess.run(["perl", f"{SOURCE}/tests/peers/make_mmdb.pl", mmdb, str(version), layout],
                                 check=True, capture_output=True, text=True).stdout.split()
        run, data = convert(mmdb, folder)
        check(f"{label} converts", run.returncode == 0, run.stderr)
        check(f"{label}: data.dat is {'left alone' if alone else 'written'}", os.path.exists(data) != alone)
        reader = maxminddb.open_database(mmdb, maxminddb.MODE_FILE)
        addresses = {a for n in written for a in edges(ipaddress.ip_network(n))}
        addresses |= {"::ffff:8.8.8.8", "::ffff:1.0.1.0"} if version == 6 else set()
        as_data = os.path.join(folder, "asn.dat")
        compare_ases(label, {a: mmdb_as(reader, a) for a in addresses}, country if alone else data, as_data)
        if not alone:
            compare(label, {a: mmdb_code(reader, a) for a in addresses}, data)


def asn_csv_ranges(sampler, version, count):
    """Ranges of one family that follow each other, with gaps, some of no AS, neighbours of one AS among them;
    IPv6 in 2000::/3, clear of the IPv4-mapped block."""
    base, bits = (0, 32) if version == 4 else (0x2 << 124, 124)
    bounds = sorted({base + sampler.getrandbits(bits) for _ in range(count)} | {base})
    systems = [0, 7, 13335, 15169, 64512, 4294967295] + [sampler.randint(1, 2**32 - 1) for _ in range(40)]
    ranges = []
    for first, after in zip(bounds, bounds[1:]):
        if sampler.random() < 0.2:
            continue  # a gap
        asn = ranges[-1][2] if ranges and ranges[-1][1] + 1 == first and sampler.random() < 0.3 else \
            sampler.choice(systems)
        ranges.append((first, after - 1, asn))
    return ranges


def as_name(asn):
    return f'Org {asn}, "the {asn}th" Ltd' if asn % 3 else f"Réseau {asn}"


def test_asn_csv(scratch, country):
    """ASN CSVs of both shapes, made here, answer at every range's edges as their lines say."""
    sampler = random.Random(7)
    ranges = {version: asn_csv_ranges(sampler, version, 3000) for version in (4, 6)}
    make = {4: ipaddress.IPv4Address, 6: ipaddress.IPv6Address}
    folder = os.path.join(scratch, "asn-csv")
    os.mkdir(folder)
    dbip = os.path.join(folder, "dbip-asn-lite-2026-06.csv")
    with open(dbip, "w", newline="", encoding="utf-8") as out:
        rows = csv.writer(out, lineterminator="\n")
        for version in (6, 4):  # not in order: the reader sorts
            for first, last, asn in ranges[version]:
                number = "0" if asn == 0 else (f"AS{asn}" if asn % 5 == 0 else str(asn))
                rows.writerow([make[version](first), make[version](last), number, as_name(asn) if asn else ""])
    ip2location = [os.path.join(folder, name) for name in ("IP2LOCATION-LITE-ASN.CSV", "IP2LOCATION-LITE-ASN.IPV6.CSV")]
    for path, version in zip(ip2location, (4, 6)):
        with open(path, "w", newline="", encoding="utf-8") as out:
            rows = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
            for first, last, asn in ranges[version]:
                cidr = f"{make[version](first)}/{128 if version == 6 else 32}"  # not read
                rows.writerow([first, last, cidr, asn or "-", as_name(asn) if asn else "-"])
    expected = {}  # every range's edges, and what the lines say of them; LOCAL blocks answer no AS
    local = [ipaddress.ip_network("10.0.0.0/8"), ipaddress.ip_network("127.0.0.0/8")]
    for version, family in ranges.items():
        starts, top = [r[0] for r in family], (1 << (32 if version == 4 else 128)) - 1
        for address in {a for r in family for a in (r[0] - 1, r[0], r[1], r[1] + 1) if 0 <= a <= top}:
            at = bisect.bisect_right(starts, address) - 1
            found = family[at] if at >= 0 and address <= family[at][1] and family[at][2] else None
            if not any(make[version](address) in block for block in local if block.version == version):
                expected[str(make[version](address))] = (found[2], as_name(found[2])) if found else None
    for label, options in (("DB-IP's shape", ["--ranges", dbip]),
                           ("IP2Location's shape", ["--from", "asn-csv", "--ranges", ip2location[0],
                                                    "--ranges6", ip2location[1]])):
        out = os.path.join(folder, label.split("'")[0])
        os.mkdir(out)
        data = os.path.join(out, "data.dat")
        run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", *options, "--output", data],
                             capture_output=True, text=True)
        check(f"an ASN CSV of {label} converts, data.dat left alone",
              run.returncode == 0 and not os.path.exists(data), run.stderr)
        compare_ases(f"an ASN CSV of {label}", expected, country, os.path.join(out, "asn.dat"))


def test_damaged(scratch):
    """Binary files cut short or with a bad tree are refused with a message; nothing is written."""
    mmdb = os.path.join(scratch, "mmdb6", "test.mmdb")
    whole = open(mmdb, "rb").read()
    # Each of the first 100 nodes has both records lead to the next, the last to
    # no data: 2^100 paths, within the tree's depth, which a walk that trusts
    # the tree would follow for ever.
    count = maxminddb.open_database(mmdb, maxminddb.MODE_FILE).metadata().node_count
    chain = b"".join(((k + 1 if k < 99 else count).to_bytes(3, "big") * 2) for k in range(100))
    cases = {
        "its nodes shared by every path": chain + whole[len(chain):],
        "its tree cut away": whole[len(whole) // 2:],
        "its tree overwritten": b"\xff" * (len(whole) // 2) + whole[len(whole) // 2:],
        "a location database cut short": open(LOCATION_DB, "rb").read(4096) if os.path.exists(LOCATION_DB) else b"",
    }
    for label, content in cases.items():
        if not content:
            continue
        folder = os.path.join(scratch, label.replace(" ", "-"))
        os.mkdir(folder)
        path = os.path.join(folder, "source.db")
        open(path, "wb").write(content)
        run, data = convert(path, folder)
        check(f"{label}: refused with a message, status 1, nothing written",
              run.returncode == 1 and path in run.stderr and not os.path.exists(data),
              f"status {run.returncode}: {run.stderr}")


with tempfile.TemporaryDirectory() as scratch:
    test_location(scratch)
    test_mmdb(scratch)
    country = country_data(scratch)
    test_mmdb_as(scratch, country)
    test_asn_csv(scratch, country)
    test_damaged(scratch)
print(f"{peers.failures} failed")
sys.exit(1 if peers.failures else 0)
