#!/usr/bin/python3
"""terravox-make-data --export clickhouse on the real database, loaded by a
real ClickHouse server (Debian's 18.16) as ip_trie dictionaries from the
exported definitions: thousands of addresses of both families must answer as
terravox-lookup does. Then the same across two servers on loopback: rows
inserted through a Distributed table over two shards, and one SELECT over it
that enriches every row. With AS data beside the database (the asn.dat of
IPFire's location database, converted first), the AS dictionaries must answer
each address's AS as terravox-lookup does. Each server has its own folder,
ports and data, and is stopped by the test.

Usage: clickhouse_test.py BIN_DIR TOR_DIR SERVERS_DIR. Exits 77 (skipped)
when ClickHouse is not unpacked or does not start.
"""
import ipaddress
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import as_data  # noqa: E402
import peers  # noqa: E402
from peers import check, differences, free_port, our_codes  # noqa: E402

BIN, TOR, SERVERS = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
CLICKHOUSE = os.path.join(SERVERS, "clickhouse")

CONFIG = """<yandex>
    <logger><level>warning</level><console>1</console></logger>
    <listen_host>127.0.0.1</listen_host>
    <http_port>{http}</http_port>
    <tcp_port>{tcp}</tcp_port>
    <interserver_http_port>{interserver}</interserver_http_port>
    <path>{folder}/data/</path>
    <tmp_path>{folder}/tmp/</tmp_path>
    <user_files_path>{folder}/user_files/</user_files_path>
    <format_schema_path>{folder}/format_schemas/</format_schema_path>
    <users_config>{folder}/users.xml</users_config>
    <default_profile>default</default_profile>
    <default_database>default</default_database>
    <mark_cache_size>5368709120</mark_cache_size>
    <dictionaries_config>{dictionaries}</dictionaries_config>
    <remote_servers>
        <terravox>{shards}</terravox>
    </remote_servers>
</yandex>
"""
SHARD = "<shard><replica><host>127.0.0.1</host><port>{tcp}</port></replica></shard>"
USERS = """<yandex>
    <profiles><default/></profiles>
    <users><default><password/><networks><ip>127.0.0.1</ip></networks><profile>default</profile>
        <quota>default</quota></default></users>
    <quotas><default/></quotas>
</yandex>
"""


class Server:
    """One clickhouse-server in a folder of its own."""

    def __init__(self, folder, ports, shards, dictionaries):
        self.folder, self.http = folder, ports[0]
        os.makedirs(folder)
        with open(os.path.join(folder, "config.xml"), "w", encoding="utf-8") as out:
            out.write(CONFIG.format(http=ports[0], tcp=ports[1], interserver=ports[2], folder=folder,
                                    dictionaries=dictionaries, shards=shards))
        with open(os.path.join(folder, "users.xml"), "w", encoding="utf-8") as out:
            out.write(USERS)
        environment = dict(os.environ, LD_LIBRARY_PATH=os.path.join(CLICKHOUSE, "usr/lib/x86_64-linux-gnu"))
        self.log = open(os.path.join(folder, "server.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen(
            [os.path.join(CLICKHOUSE, "usr/sbin/clickhouse-server"), f"--config-file={folder}/config.xml"],
            stdout=self.log, stderr=subprocess.STDOUT, env=environment)

    def ready(self):
        for _ in range(300):
            if self.process.poll() is not None:
                return False
            try:
                return self.query("SELECT 1") == "1\n"
            except OSError:
                time.sleep(0.1)
        return False

    def query(self, sql, settings=""):
        request = urllib.request.Request(f"http://127.0.0.1:{self.http}/?{settings}", data=sql.encode("utf-8"))
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return response.read().decode("utf-8")
        except urllib.error.HTTPError as refused:  # the server's message says why
            raise RuntimeError(f"{sql[:200]}: {refused.read().decode('utf-8', 'replace')}") from None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def messages(self):
        return open(os.path.join(self.folder, "server.log"), encoding="utf-8", errors="replace").read()[-2000:]


def code_of(ip):
    """The query expression for an address column's country code, from the dictionary of its family."""
    return (f"if(position({ip}, ':') > 0, dictGetString('terravox_ipv6', 'code2', tuple(IPv6StringToNum({ip}))), "
            f"dictGetString('terravox_ipv4', 'code2', tuple(IPv4StringToNum({ip}))))")


def as_of(ip, attribute, kind):
    """The query expression for an address column's AS number or name, from the AS dictionary of its family."""
    return (f"if(position({ip}, ':') > 0, dictGet{kind}('terravox_as_ipv6', '{attribute}', "
            f"tuple(IPv6StringToNum({ip}))), dictGet{kind}('terravox_as_ipv4', '{attribute}', "
            f"tuple(IPv4StringToNum({ip}))))")


def answers(text):
    """Rows of "address<TAB>code" as a mapping, an empty code as None."""
    return {ip: code or None for ip, code in (line.split("\t") for line in text.splitlines())}


def sample_addresses(data):
    sampler = random.Random(3)
    addresses = {str(ipaddress.IPv4Address(sampler.getrandbits(32))) for _ in range(3000)}
    addresses |= {str(ipaddress.IPv6Address((0x2 << 125) | sampler.getrandbits(125))) for _ in range(2000)}
    lines = [line for line in open(os.path.join(os.path.dirname(data), "data.dat"), encoding="utf-8")
             if not line.startswith("#")]
    for line in sampler.sample(lines, 500):
        first, last = (int(n) for n in line.split(";")[:2])
        addresses.update(str(ipaddress.IPv4Address(a)) for a in {first - 1, first, last, last + 1}
                         if 0 <= a < 1 << 32)
    return sorted(addresses)


def test_one_server(server, addresses, ours):
    listed = ",".join(f"'{a}'" for a in addresses)
    rows = server.query(f"SELECT ip, {code_of('ip')} FROM (SELECT arrayJoin([{listed}]) AS ip) FORMAT TabSeparated")
    wrong = differences(answers(rows), ours)
    check(f"one server: {len(addresses)} addresses of both families answer as terravox-lookup does",
          not wrong and len(rows.splitlines()) == len(addresses), f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))


def test_as_dictionaries(server, addresses, our_as):
    listed = ",".join(f"'{a}'" for a in addresses)
    rows = server.query(f"SELECT ip, {as_of('ip', 'asn', 'UInt32')}, {as_of('ip', 'as_name', 'String')} "
                        f"FROM (SELECT arrayJoin([{listed}]) AS ip) FORMAT JSONEachRow", "max_query_size=4194304")
    theirs = {}
    for row in map(json.loads, rows.splitlines()):
        ip, asn, name = row.values()
        theirs[ip] = (asn, name or None) if asn else None
    wrong = differences(theirs, our_as)
    check(f"the AS dictionaries: {len(addresses)} addresses of both families answer their AS as terravox-lookup "
          "does", not wrong and len(theirs) == len(addresses), f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))


def test_distributed(servers, addresses, ours):
    for server in servers:
        server.query("CREATE TABLE addresses_local (ip String) ENGINE = MergeTree() ORDER BY ip")
    first = servers[0]
    first.query("CREATE TABLE addresses (ip String) ENGINE = Distributed(terravox, default, addresses_local, rand())")
    values = ",".join(f"('{a}')" for a in addresses)
    # Sent to the shards before the INSERT returns.
    first.query(f"INSERT INTO addresses VALUES {values}", "insert_distributed_sync=1")
    held = [int(server.query("SELECT count() FROM addresses_local")) for server in servers]
    check(f"the rows went to both shards ({held[0]} and {held[1]})",
          sum(held) == len(addresses) and min(held) > 0, str(held))
    rows = first.query(f"SELECT ip, {code_of('ip')} FROM addresses FORMAT TabSeparated")
    wrong = differences(answers(rows), ours)
    check(f"one SELECT over the Distributed table enriches all {len(addresses)} rows as terravox-lookup does",
          not wrong and len(rows.splitlines()) == len(addresses), f"{len(wrong)} differ, e.g. " + "; ".join(wrong[:5]))


def add_as_data(scratch, data):
    """The AS data of IPFire's location database, converted apart and put beside `data`, where the export step
    and terravox-lookup read it; False when the database is not installed."""
    if not os.path.exists(as_data.LOCATION_DATABASE):
        print("skipped: the AS dictionaries (libloc-database, from tools/deps.sh, is not installed)")
        return False
    location = os.path.join(scratch, "location", "data.dat")
    os.makedirs(os.path.dirname(location))
    run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", "--from", "location", "--output", location],
                         capture_output=True, text=True)
    asn = os.path.join(os.path.dirname(location), "asn.dat")
    check("the location database converts with its AS data", run.returncode == 0 and os.path.exists(asn),
          run.stderr)
    shutil.copyfile(asn, os.path.join(os.path.dirname(data), "asn.dat"))
    return True


def main(scratch):
    if not os.path.exists(os.path.join(CLICKHOUSE, ".complete")):
        print("skipped: ClickHouse is not unpacked (tools/server-files.sh clickhouse clickhouse-server "
              "clickhouse-common)")
        return 77
    data = os.path.join(scratch, "export", "data.dat")
    os.makedirs(os.path.dirname(data))
    with_as = add_as_data(scratch, data)
    served = os.path.join(scratch, "served")  # where the servers read the exports, apart from data.dat
    run = subprocess.run([f"{BIN}/terravox-make-data", "--quiet", "--ranges", f"{TOR}/geoip", "--ranges6",
                          f"{TOR}/geoip6", "--output", data, "--export", "clickhouse", "--export-dir", served],
                         capture_output=True, text=True)
    check("the real database exports", run.returncode == 0, run.stderr)
    dictionaries = os.path.join(served, "data-clickhouse.xml")
    with open(dictionaries) as xml:
        paths = [line.strip() for line in xml if "<path>" in line]
    check(f"the {4 if with_as else 2} dictionaries name only files in the export folder",
          len(paths) == (4 if with_as else 2) and all(p.startswith(f"<path>{served}/") for p in paths), paths)
    addresses = sample_addresses(data)
    ours = our_codes(BIN, data, addresses)
    ports = [[free_port() for _ in range(3)] for _ in range(2)]
    shards = "".join(SHARD.format(tcp=p[1]) for p in ports)
    servers = []
    try:
        for number, own in enumerate(ports):
            servers.append(Server(os.path.join(scratch, f"server{number}"), own, shards, dictionaries))
        for server in servers:
            if not server.ready():
                print("skipped: clickhouse-server did not start: " + server.messages())
                return 77
        test_one_server(servers[0], addresses, ours)
        if with_as:
            asn = os.path.join(os.path.dirname(data), "asn.dat")
            as_addresses = sorted(set(addresses) | as_data.as_edges(asn, random.Random(5), 1000))
            test_as_dictionaries(servers[0], as_addresses, as_data.our_ases(BIN, data, as_addresses))
        test_distributed(servers, addresses, ours)
    finally:
        for server in servers:
            server.stop()
    print(f"{peers.failures} failed")
    return 1 if peers.failures else 0


with tempfile.TemporaryDirectory() as folder:
    status = main(folder)
sys.exit(status)
