#!/usr/bin/python3
"""terravox-make-data's conversions of the binary databases, checked against
the peers' own readers: IPFire's location database (Debian's
libloc-database) against libloc's lookup, and MaxMind DB files written by
Perl's reference writer against libmaxminddb's Python reader. Addresses at
and around the edges of thousands of networks, as each peer lists them, must
answer the same country.

Usage: peer_sources_test.py BIN_DIR SOURCE_DIR. Exits 77 (skipped) when the
peers' modules or Debian's location database are not installed.
"""
import ipaddress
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
    compare("the location database", {a: location_code(db, a) for a in sorted(addresses)}, data)
    refresh = subprocess.run([f"{BIN}/terravox-make-data", "--refresh", "--output", data], capture_output=True,
                             text=True)
    check("--refresh follows it, and rewrites nothing when it has not changed",
          refresh.returncode == 0 and "Unchanged: " in refresh.stderr, refresh.stderr)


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
    test_damaged(scratch)
print(f"{peers.failures} failed")
sys.exit(1 if peers.failures else 0)
