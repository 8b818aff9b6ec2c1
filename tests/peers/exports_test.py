#!/usr/bin/python3
"""terravox-make-data --export mmdb on the real database, read by the MaxMind
DB format's own consumers: the Python reader in its pure-Python mode,
mmdblookup, and a real nginx with its GeoIP2 module answering requests on a
loopback port. Addresses at the edges of thousands of ranges and thousands of
random ones must answer as terravox-lookup does. Then the same with AS data:
IPFire's location database converted with its ASes (asn.dat), whose export
must answer each address's AS beside its country as terravox-lookup does.

Usage: exports_test.py BIN_DIR TOR_DIR SERVERS_DIR. Parts whose peer is
missing are skipped with a message; exits 77 (skipped) when every part is.
"""
import ipaddress
import os
import random
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_data  # noqa: E402
import peers  # noqa: E402
from peers import check, differences, edges, free_port, our_answers  # noqa: E402

BIN, TOR, SERVERS = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
ran = 0


def export(folder):
    data = os.path.join(folder, "data.dat")
    run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", "--ranges", f"{TOR}/geoip", "--ranges6",
                          f"{TOR}/geoip6", "--output", data, "--export", "mmdb"], capture_output=True, text=True)
    check("the real database exports", run.returncode == 0, run.stderr)
    return data, os.path.join(folder, "data.mmdb")


def export_with_as(folder):
    """IPFire's location database converted with its ASes and exported: data.dat and data.mmdb; None when the
    database is not installed."""
    if not os.path.exists(as_data.LOCATION_DATABASE):
        print("skipped: the export with AS data (libloc-database, from tools/deps.sh, is not installed)")
        return None
    data = os.path.join(folder, "data.dat")
    run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", "--from", "location", "--output", data,
                          "--export", "mmdb"], capture_output=True, text=True)
    check("the location database exports with its AS data",
          run.returncode == 0 and os.path.exists(os.path.join(folder, "asn.dat")), run.stderr)
    return data, os.path.join(folder, "data.mmdb")


def sample_addresses(data):
    """Edges of 3000 ranges of each family, and 3000 random addresses of each."""
    sampler = random.Random(2)
    addresses = set()
    for name in ("data.dat", "data6.dat"):
        lines = [line for line in open(os.path.join(os.path.dirname(data), name), encoding="utf-8")
                 if not line.startswith("#")]
        for line in sampler.sample(lines, 3000):
            first, last = line.split(";")[:2]
            if name == "data.dat":
                first, last = str(ipaddress.IPv4Address(int(first))), str(ipaddress.IPv4Address(int(last)))
            for network in ipaddress.summarize_address_range(ipaddress.ip_address(first),
                                                             ipaddress.ip_address(last)):
                addresses.update(edges(network))
    addresses.update(str(ipaddress.IPv4Address(sampler.getrandbits(32))) for _ in range(3000))
    addresses.update(str(ipaddress.IPv6Address((0x2 << 125) | sampler.getrandbits(125))) for _ in range(3000))
    return sorted(addresses)


def as_of(record):
    """A record's AS as GeoLite2-ASN lays it out: (number, name or None), or None."""
    if not record or "autonomous_system_number" not in record:
        return None
    return record["autonomous_system_number"], record.get("autonomous_system_organization")


def test_python_reader(mmdb, addresses, ours, our_as=None):
    try:
        import maxminddb
    except ImportError as missing:
        print(f"skipped: {missing} (python3-maxminddb, from tools/deps.sh)")
        return
    global ran
    ran += 1
    reader = maxminddb.open_database(mmdb, maxminddb.MODE_FILE)  # the pure-Python reader
    metadata = reader.metadata()
    check("its metadata: Terravox-Country, IPv6 tree, English, format 2.0",
          (metadata.database_type, metadata.ip_version, metadata.languages, metadata.binary_format_major_version,
           metadata.binary_format_minor_version) == ("Terravox-Country", 6, ["en"], 2, 0), str(metadata))
    theirs, their_ases = {}, {}
    for address in addresses:
        record = reader.get(address)
        country = record.get("country") if record else None
        theirs[address] = (country["iso_code"], country["names"]["en"]) if country else None
        their_ases[address] = as_of(record)
    wrong = differences(theirs, ours)
    check(f"the Python reader: {len(addresses)} addresses answer as terravox-lookup does", not wrong,
          f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))
    if our_as is not None:
        wrong = differences(their_ases, our_as)
        check(f"the Python reader: the same {len(addresses)} addresses answer their AS as terravox-lookup does",
              not wrong, f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))
        check("some of them have an AS and no country",
              any(their_ases[a] and not theirs[a] for a in addresses), "none")
    else:
        check("no address has an AS", not any(their_ases.values()))
    mapped = [a for a in addresses if ":" not in a][:500]
    wrong = [a for a in mapped if (reader.get("::ffff:" + a) or None) != (reader.get(a) or None)]
    check("IPv4-mapped addresses answer as their IPv4 address", not wrong, ", ".join(wrong[:5]))


def test_mmdblookup(mmdb, addresses, ours, our_as=None):
    if subprocess.run(["sh", "-c", "command -v mmdblookup"], capture_output=True).returncode != 0:
        print("skipped: mmdblookup (mmdb-bin, from tools/deps.sh) is not installed")
        return
    global ran
    ran += 1
    verbose = subprocess.run(["mmdblookup", "--verbose", "--file", mmdb, "--ip", "8.8.8.8", "country", "iso_code"],
                             capture_output=True, text=True).stdout
    check("mmdblookup --verbose shows the metadata",
          "Type:          Terravox-Country" in verbose and "IP version:    IPv6" in verbose, verbose)
    wrong = []
    for address in addresses[::len(addresses) // 200]:
        run = subprocess.run(["mmdblookup", "--file", mmdb, "--ip", address, "country", "iso_code"],
                             capture_output=True, text=True)
        code = run.stdout.split('"')[1] if '"' in run.stdout else None
        if code != (ours[address][0] if ours[address] else None):
            wrong.append(f"{address}: mmdblookup {code}, ours {ours[address]}")
        if our_as is not None:
            run = subprocess.run(["mmdblookup", "--file", mmdb, "--ip", address, "autonomous_system_number"],
                                 capture_output=True, text=True)
            number = int(run.stdout.split()[0]) if "<uint32>" in run.stdout else None
            if number != (our_as[address][0] if our_as[address] else None):
                wrong.append(f"{address}: mmdblookup AS{number}, ours {our_as[address]}")
    check("mmdblookup: 200 addresses answer as terravox-lookup does" + (", and their AS" if our_as else ""),
          not wrong, "; ".join(wrong[:5]))


NGINX_CONF = """daemon off;
master_process off;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
load_module {modules}/ngx_http_geoip2_module.so;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    # The client's address from X-Forwarded-For, as behind a proxy on this host.
    set_real_ip_from 127.0.0.1;
    real_ip_header X-Forwarded-For;
    geoip2 {mmdb} {{
        $country_code country iso_code;
        $country_name country names en;
        $as_number autonomous_system_number;
        $as_name autonomous_system_organization;
    }}
    server {{
        listen 127.0.0.1:{port};
        location / {{
            add_header X-Country-Code $country_code always;
            add_header X-Country-Name $country_name always;
            add_header X-AS-Number $as_number always;
            add_header X-AS-Name $as_name always;
            return 204;
        }}
    }}
}}
"""


def start_nginx(folder, mmdb, port):
    binary = os.path.join(SERVERS, "nginx", "usr", "sbin", "nginx")
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w", encoding="utf-8") as out:
        out.write(NGINX_CONF.format(folder=folder, mmdb=mmdb, port=port,
                                    modules=os.path.join(SERVERS, "nginx", "usr", "lib", "nginx", "modules")))
    server = subprocess.Popen([binary, "-p", folder, "-c", conf, "-e", f"{folder}/error.log"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1)
            return server
        except OSError:
            if server.poll() is not None:
                break
            time.sleep(0.05)
    server.kill()
    server.wait()
    return None


def test_nginx(folder, mmdb, addresses, ours, our_as=None):
    if not os.path.exists(os.path.join(SERVERS, "nginx", ".complete")):
        print("skipped: nginx is not unpacked (tools/server-files.sh nginx nginx libnginx-mod-http-geoip2)")
        return
    port = free_port()
    server = start_nginx(folder, mmdb, port)
    if server is None:
        log = os.path.join(folder, "error.log")
        print("skipped: nginx did not start: " + (open(log).read() if os.path.exists(log) else "no log"))
        return
    global ran
    ran += 1
    try:
        wrong = []
        for address in addresses[::len(addresses) // 300]:
            request = urllib.request.Request(f"http://127.0.0.1:{port}/",
                                             headers={"X-Forwarded-For": address})
            with urllib.request.urlopen(request, timeout=5) as response:
                # Header bytes come as Latin-1; nginx sends the names' UTF-8 bytes.
                code, name, number, as_name = (
                    (response.headers.get(header) or "").encode("latin-1").decode("utf-8") or None
                    for header in ("X-Country-Code", "X-Country-Name", "X-AS-Number", "X-AS-Name"))
            if (code, name) != (ours[address] or (None, None)):
                wrong.append(f"{address}: nginx {code} {name}, ours {ours[address]}")
            expected = our_as.get(address) if our_as else None
            if (number, as_name) != ((str(expected[0]), expected[1]) if expected else (None, None)):
                wrong.append(f"{address}: nginx AS{number} {as_name}, ours {expected}")
        check("nginx's GeoIP2 module: 300 addresses in X-Forwarded-For answer as terravox-lookup does" +
              (", and their AS" if our_as else ""), not wrong, "; ".join(wrong[:5]))
    finally:
        server.terminate()
        server.wait(timeout=10)


with tempfile.TemporaryDirectory() as scratch:
    os.chmod(scratch, 0o755)
    data, mmdb = export(scratch)
    addresses = sample_addresses(data)
    ours = our_answers(BIN, data, addresses)
    test_python_reader(mmdb, addresses, ours)
    test_mmdblookup(mmdb, addresses, ours)
    test_nginx(scratch, mmdb, addresses, ours)
with tempfile.TemporaryDirectory() as scratch:
    os.chmod(scratch, 0o755)
    exported = export_with_as(scratch)
    if exported:
        data, mmdb = exported
        addresses = sorted(set(sample_addresses(data)) |
                           as_data.as_edges(os.path.join(scratch, "asn.dat"), random.Random(4), 3000))
        ours, our_as = our_answers(BIN, data, addresses), as_data.our_ases(BIN, data, addresses)
        check("terravox-lookup answers an AS for some of them", any(our_as.values()), "none")
        print("with AS data:")
        test_python_reader(mmdb, addresses, ours, our_as)
        test_mmdblookup(mmdb, addresses, ours, our_as)
        test_nginx(scratch, mmdb, addresses, ours, our_as)
print(f"{peers.failures} failed")
sys.exit(1 if peers.failures else 77 if ran == 0 else 0)
