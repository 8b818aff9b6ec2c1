/*
 * Lists the address ranges of chosen ASes by walking the AS data one family at a time. AddFamily
 * filters the ranges and widens them to 128-bit addresses, and AddAnswered cuts out the blocks
 * that no AS answers and appends what is left. Joining looks no further back than the last network
 * appended, so it relies on ranges arriving in address order.
 */
#include "database/as_networks.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "database/base/address_blocks.h"

namespace {

// The blocks of a family whose addresses no AS answers, in address order:
// of IPv6 the IPv4-mapped addresses too, which answer as IPv4.
std::vector<AddressRange> Unanswered(bool ipv4)
{
    std::vector<AddressRange> blocks;
    if (ipv4) {
        for (const auto& block : kLocalBlocks4) {
            blocks.push_back(AddressRange::IPv4(block[0], block[1]));
        }
        return blocks;
    }
    blocks.push_back({kFirstMapped, kLastMapped});
    for (const auto& block : kLocalBlocks6) {
        blocks.push_back({block[0], block[1]});
    }
    // AddAnswered needs ascending blocks, and here the mapped block was pushed first although ::1
    // lies below it. The IPv4 blocks are already listed in order.
    std::sort(blocks.begin(), blocks.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    return blocks;
}

// Adds `range` less the unanswered blocks, each part joined to the range
// before when it goes on from it with the same AS.
void AddAnswered(CountryNetwork range, const std::vector<AddressRange>& unanswered,
                 std::vector<CountryNetwork>* networks)
{
    const auto add = [networks](const CountryNetwork& part) {
        if (!networks->empty() && networks->back().IsIPv4() == part.IsIPv4() &&
            networks->back().asn == part.asn && networks->back().last < part.first &&
            Next(networks->back().last) == part.first) {
            networks->back().last = part.last;
        } else {
            networks->push_back(part);
        }
    };
    for (const AddressRange& block : unanswered) {
        if (block.last < range.first || range.last < block.first) {
            continue;
        }
        if (range.first < block.first) {
            CountryNetwork before = range;
            before.last = Previous(block.first);
            add(before);
        }
        // The block covers the rest of the range, so nothing remains to add. Past this test
        // block.last is below range.last, so Next cannot wrap.
        if (!(block.last < range.last)) {
            return;
        }
        range.first = Next(block.last);
    }
    add(range);
}

template <class Address>
void AddFamily(const AsData& data, const std::vector<AsRange<Address>>& ranges,
               const std::vector<std::uint32_t>& asns, std::vector<CountryNetwork>* networks)
{
    const std::vector<AddressRange> unanswered = Unanswered(std::is_same_v<Address, std::uint32_t>);
    for (const AsRange<Address>& range : ranges) {
        // An empty list selects every AS. A number given twice does not repeat its networks,
        // because the loop runs over the ranges and not over `asns`.
        if (!asns.empty() && std::find(asns.begin(), asns.end(), range.asn) == asns.end()) {
            continue;
        }
        CountryNetwork network;
        if constexpr (std::is_same_v<Address, IpAddress>) {
            network.first = range.first;
            network.last = range.last;
        } else {
            network.first = MappedIPv4(range.first);
            network.last = MappedIPv4(range.last);
        }
        network.asn = range.asn;
        network.name = std::string(data.NameOf(range.asn));
        AddAnswered(std::move(network), unanswered, networks);
    }
}

}  // namespace

std::vector<CountryNetwork> AsNetworksOf(const AsData& data, const std::vector<std::uint32_t>& asns)
{
    std::vector<CountryNetwork> networks;
    AddFamily(data, data.ranges4, asns, &networks);
    AddFamily(data, data.ranges6, asns, &networks);
    return networks;
}
