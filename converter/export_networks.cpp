#include "export_networks.h"

#include <algorithm>

namespace {

using NetworkIterator = std::vector<CountryNetwork>::const_iterator;

// Where the IPv6 networks of a list (IPv4 first) begin.
NetworkIterator IPv6Begin(const std::vector<CountryNetwork>& networks)
{
    return std::partition_point(networks.begin(), networks.end(),
                                [](const CountryNetwork& network) { return network.IsIPv4(); });
}

// Moves on past `to` in a list: to the rest of its network, or to the next.
void PassTo(IpAddress to, NetworkIterator* at, NetworkIterator end, IpAddress* from)
{
    if (to < (*at)->last) {
        *from = Next(to);
    } else if (++*at != end) {
        *from = (*at)->first;
    }
}

// Lays the networks of one family over each other: c up to cEnd and a up to
// aEnd, each list in order and apart.
void LayFamily(NetworkIterator c, NetworkIterator cEnd, NetworkIterator a, NetworkIterator aEnd,
               std::vector<ExportNetwork>* networks)
{
    // Where the rest of *c and of *a begins.
    IpAddress cFrom = c != cEnd ? c->first : IpAddress{};
    IpAddress aFrom = a != aEnd ? a->first : IpAddress{};
    while (c != cEnd || a != aEnd) {
        const bool hasC = c != cEnd;
        const bool hasA = a != aEnd;
        const IpAddress from = !hasA ? cFrom : !hasC ? aFrom : std::min(cFrom, aFrom);
        const bool inC = hasC && cFrom == from;
        const bool inA = hasA && aFrom == from;
        IpAddress to = inC && inA ? std::min(c->last, a->last) : inC ? c->last : a->last;
        // A part of one list alone ends where the other's next network begins.
        if (!inC && hasC && cFrom <= to) {
            to = Previous(cFrom);
        }
        if (!inA && hasA && aFrom <= to) {
            to = Previous(aFrom);
        }
        ExportNetwork network;
        network.first = from;
        network.last = to;
        network.country = inC ? &*c : nullptr;
        network.as = inA ? &*a : nullptr;
        networks->push_back(network);
        if (inC) {
            PassTo(to, &c, cEnd, &cFrom);
        }
        if (inA) {
            PassTo(to, &a, aEnd, &aFrom);
        }
    }
}

}  // namespace

std::vector<ExportNetwork> ExportNetworksOf(const std::vector<CountryNetwork>& countries,
                                            const std::vector<CountryNetwork>& ases)
{
    std::vector<ExportNetwork> networks;
    networks.reserve(countries.size() + 2 * ases.size());
    const NetworkIterator countries6 = IPv6Begin(countries);
    const NetworkIterator ases6 = IPv6Begin(ases);
    LayFamily(countries.begin(), countries6, ases.begin(), ases6, &networks);
    LayFamily(countries6, countries.end(), ases6, ases.end(), &networks);
    return networks;
}
