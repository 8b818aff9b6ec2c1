#include "export_networks.h"

#include <algorithm>

#include "database/database6.h"
#include "database/text_conversion.h"

namespace {

// A block of addresses of one family that answer no AS.
struct NoAsBlock {
    Address6 first;
    Address6 last;
};

// The addresses of one family that answer no AS, in order: the LOCAL blocks,
// and in IPv6 the IPv4-mapped addresses, which answer as IPv4.
std::vector<NoAsBlock> NoAsBlocks(bool ipv6)
{
    std::vector<NoAsBlock> blocks;
    if (!ipv6) {
        for (const std::uint32_t(&block)[2] : kLocalBlocks4) {
            blocks.push_back({{0, block[0]}, {0, block[1]}});
        }
        return blocks;
    }
    for (const Address6(&block)[2] : kLocalBlocks6) {
        blocks.push_back({block[0], block[1]});
    }
    blocks.push_back({kFirstMapped, kLastMapped});
    std::sort(blocks.begin(), blocks.end(),
              [](const NoAsBlock& a, const NoAsBlock& b) { return a.first < b.first; });
    return blocks;
}

Address6 Wide(std::uint32_t address) { return {0, address}; }
Address6 Wide(Address6 address) { return address; }

// Adds first..last of `asn` to `networks`, joined to the network before when
// it goes on from it in the same AS.
void AddAsNetwork(const AddressRange& range, std::uint32_t asn, const AsData& data,
                  std::vector<AsNetwork>* networks)
{
    if (!networks->empty()) {
        AsNetwork& before = networks->back();
        if (before.ipv6 == range.ipv6 && before.asn == asn && before.last < range.first &&
            Next(before.last) == range.first) {
            before.last = range.last;
            return;
        }
    }
    AsNetwork network;
    static_cast<AddressRange&>(network) = range;
    network.asn = asn;
    network.name = data.NameOf(asn);
    networks->push_back(network);
}

template <class Address>
void AddAsRanges(const std::vector<AsRange<Address>>& ranges, bool ipv6, const AsData& data,
                 std::vector<AsNetwork>* networks)
{
    const std::vector<NoAsBlock> blocks = NoAsBlocks(ipv6);
    for (const AsRange<Address>& range : ranges) {
        Address6 first = Wide(range.first);
        const Address6 last = Wide(range.last);
        bool left = true;  // some of the range is still to be added
        for (const NoAsBlock& block : blocks) {
            if (block.last < first || last < block.first) {
                continue;
            }
            if (first < block.first) {
                AddAsNetwork({ipv6, first, Previous(block.first)}, range.asn, data, networks);
            }
            left = block.last < last;
            if (!left) {
                break;
            }
            first = Next(block.last);
        }
        if (left) {
            AddAsNetwork({ipv6, first, last}, range.asn, data, networks);
        }
    }
}

// Where the IPv6 networks of a list (IPv4 first) begin.
template <class Network>
typename std::vector<Network>::const_iterator IPv6Begin(const std::vector<Network>& networks)
{
    return std::partition_point(networks.begin(), networks.end(), [](const Network& n) { return !n.ipv6; });
}

// Moves on past `to` in a list: to the rest of its network, or to the next.
template <class Iterator>
void PassTo(Address6 to, Iterator* at, Iterator end, Address6* from)
{
    if (to < (*at)->last) {
        *from = Next(to);
    } else if (++*at != end) {
        *from = (*at)->first;
    }
}

using CountryIterator = std::vector<CountryNetwork>::const_iterator;
using AsIterator = std::vector<AsNetwork>::const_iterator;

// Lays the networks of one family over each other: c up to cEnd and a up to
// aEnd, each list in order and apart.
void LayFamily(CountryIterator c, CountryIterator cEnd, AsIterator a, AsIterator aEnd,
               std::vector<ExportNetwork>* networks)
{
    // Where the rest of *c and of *a begins.
    Address6 cFrom = c != cEnd ? c->first : Address6{};
    Address6 aFrom = a != aEnd ? a->first : Address6{};
    while (c != cEnd || a != aEnd) {
        const bool hasC = c != cEnd;
        const bool hasA = a != aEnd;
        const Address6 from = !hasA ? cFrom : !hasC ? aFrom : std::min(cFrom, aFrom);
        const bool inC = hasC && cFrom == from;
        const bool inA = hasA && aFrom == from;
        Address6 to = inC && inA ? std::min(c->last, a->last) : inC ? c->last : a->last;
        // A part of one list alone ends where the other's next network begins.
        if (!inC && hasC && cFrom <= to) {
            to = Previous(cFrom);
        }
        if (!inA && hasA && aFrom <= to) {
            to = Previous(aFrom);
        }
        ExportNetwork network;
        network.ipv6 = inC ? c->ipv6 : a->ipv6;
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

std::vector<AsNetwork> AsNetworksToExport(const AsData& data)
{
    std::vector<AsNetwork> networks;
    networks.reserve(data.ranges4.size() + data.ranges6.size());
    AddAsRanges(data.ranges4, false, data, &networks);
    AddAsRanges(data.ranges6, true, data, &networks);
    return networks;
}

std::vector<ExportNetwork> ExportNetworksOf(const std::vector<CountryNetwork>& countries,
                                            const std::vector<AsNetwork>& ases)
{
    std::vector<ExportNetwork> networks;
    networks.reserve(countries.size() + 2 * ases.size());
    const CountryIterator countries6 = IPv6Begin(countries);
    const AsIterator ases6 = IPv6Begin(ases);
    LayFamily(countries.begin(), countries6, ases.begin(), ases6, &networks);
    LayFamily(countries6, countries.end(), ases6, ases.end(), &networks);
    return networks;
}
