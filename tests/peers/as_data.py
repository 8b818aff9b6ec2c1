"""The AS data of the export tests: an asn.dat made from IPFire's location
database through libloc's Python module, the addresses at the edges of its
ranges, and what a lookup answers from it."""
import bisect
import ipaddress

MAPPED = ipaddress.ip_network("::ffff:0:0/96")
LOCAL6 = [ipaddress.ip_network(n) for n in ("::1/128", "fc00::/7", "fe80::/10")]


def write_libloc_as_data(path):
    """Writes the AS of every address of Debian's location database as asn.dat (the innermost network that
    holds an address gives its AS, as libloc's lookup answers); False when libloc's module is missing."""
    try:
        import location
    except ImportError:
        return False
    database = location.Database("/var/lib/location/database.db")
    ranges = {4: [], 6: []}
    open_networks = {4: [], 6: []}  # the networks that hold the next address, innermost last
    following = {4: 0, 6: 0}  # the first address not yet given its AS

    def add(family, first, last, asn):
        if asn and first <= last:
            done = ranges[family]
            if done and done[-1][2] == asn and done[-1][1] + 1 == first:
                done[-1][1] = last
            else:
                done.append([first, last, asn])

    def close(family, before):
        stack = open_networks[family]
        while stack and (before is None or stack[-1][1] < before):
            first, last, asn = stack.pop()
            if following[family] <= last:
                add(family, max(following[family], first), last, asn)
                following[family] = last + 1

    for network in database.networks:
        parsed = ipaddress.ip_network(str(network))
        family, first, last = parsed.version, int(parsed.network_address), int(parsed.broadcast_address)
        if parsed.version == 6 and parsed.subnet_of(MAPPED):
            family, first, last = 4, first - int(MAPPED.network_address), last - int(MAPPED.network_address)
        close(family, first)
        if open_networks[family] and following[family] < first:
            add(family, following[family], first - 1, open_networks[family][-1][2])
        following[family] = first
        open_networks[family].append((first, last, network.asn))
    for family in (4, 6):
        close(family, None)
    with open(path, "w", encoding="utf-8") as out:
        out.write("# AS data from IPFire's location database, for the export tests\n")
        for system in sorted(database.ases, key=lambda a: a.number):
            name = " ".join(system.name.split()).encode("utf-8")[:255].decode("utf-8", "ignore")
            if name:
                out.write(f"AS{system.number};{name}\n")
        for family, make in ((4, ipaddress.IPv4Address), (6, ipaddress.IPv6Address)):
            out.writelines(f"{make(first)};{make(last)};{asn}\n" for first, last, asn in ranges[family])
    return True


class AsData:
    """An asn.dat as a lookup answers it: an address's (AS number, name or None), or None for no AS. LOCAL
    addresses answer no AS, and IPv4-mapped IPv6 addresses answer as their IPv4 address."""

    def __init__(self, path):
        self.names, self.ranges = {}, {4: [], 6: []}
        for line in open(path, encoding="utf-8"):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("AS"):
                number, name = line[2:].split(";", 1)
                self.names[int(number)] = name
                continue
            first, last, asn = line.split(";")
            first, last = ipaddress.ip_address(first), ipaddress.ip_address(last)
            self.ranges[first.version].append((int(first), int(last), int(asn)))
        self.firsts = {family: [r[0] for r in ranges] for family, ranges in self.ranges.items()}

    def answer(self, text):
        address = ipaddress.ip_address(text)
        if address.version == 6 and address in MAPPED:
            address = address.ipv4_mapped
        if address.version == 4 and str(address).split(".")[0] in ("10", "127"):
            return None
        if address.version == 6 and any(address in block for block in LOCAL6):
            return None
        at = bisect.bisect_right(self.firsts[address.version], int(address)) - 1
        if at < 0 or self.ranges[address.version][at][1] < int(address):
            return None
        asn = self.ranges[address.version][at][2]
        return asn, self.names.get(asn)

    def edges(self, sampler, count):
        """The addresses at and just outside the ends of `count` ranges of each family."""
        addresses = set()
        for family, make in ((4, ipaddress.IPv4Address), (6, ipaddress.IPv6Address)):
            top = (1 << (32 if family == 4 else 128)) - 1
            for first, last, _ in sampler.sample(self.ranges[family], min(count, len(self.ranges[family]))):
                addresses.update(str(make(a)) for a in (first - 1, first, last, last + 1) if 0 <= a <= top)
        return addresses
