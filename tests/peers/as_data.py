"""The AS data of the export tests: terravox-lookup's AS answers, and the
addresses at the edges of asn.dat's ranges."""
import ipaddress
import json
import subprocess

LOCATION_DATABASE = "/var/lib/location/database.db"


def our_ases(bin_dir, data, addresses):
    """Each address's (AS number, name or None) as terravox-lookup answers it from the asn.dat beside data.dat;
    None for no AS."""
    run = subprocess.run([f"{bin_dir}/terravox-lookup", "--data", data, "--no-cache", "--max-age", "0",
                          "--fields", "input,asn,as_name", "--format", "json"],
                         input="".join(f"{a}\n" for a in addresses), capture_output=True, text=True)
    answers = [json.loads(line) for line in run.stdout.splitlines()]
    return {a["input"]: (a["asn"], a["as_name"]) if a["asn"] is not None else None for a in answers}


def as_edges(asn_dat, sampler, count):
    """The addresses at and just outside the ends of `count` ranges of each family of an asn.dat."""
    ranges = {4: [], 6: []}
    for line in open(asn_dat, encoding="utf-8"):
        if line.startswith("#") or line.startswith("AS") or not line.strip():
            continue
        first, last = (ipaddress.ip_address(a) for a in line.split(";")[:2])
        ranges[first.version].append((int(first), int(last)))
    addresses = set()
    for family, make in ((4, ipaddress.IPv4Address), (6, ipaddress.IPv6Address)):
        top = (1 << (32 if family == 4 else 128)) - 1
        for first, last in sampler.sample(ranges[family], min(count, len(ranges[family]))):
            addresses.update(str(make(a)) for a in (first - 1, first, last, last + 1) if 0 <= a <= top)
    return addresses
