#include "database/country_networks.h"

#include <algorithm>

#include "database/network_cover.h"

namespace {

// Adds the parts of `network` that answer one of `codes`, each joined to the
// range before when it goes on from it in the same country and family.
// Fails when the database does.
Status AddParts(IndexedDatabase& database, const AddressRange& network, const std::vector<std::string>& codes,
                std::vector<CountryNetwork>* ranges)
{
    const Result<std::vector<NetworkPart>> parts = CoverNetwork(database, network);
    if (!parts) {
        return parts.Why();
    }
    for (const NetworkPart& part : *parts) {
        const Answer& answer = part.answer;
        if (answer.kind != AnswerKind::Country) {
            continue;  // LOCAL or no range
        }
        const char* code2 = answer.code2;
        const char* code3 = answer.code3;
        if (!codes.empty() && std::find(codes.begin(), codes.end(), code2) == codes.end() &&
            std::find(codes.begin(), codes.end(), code3) == codes.end()) {
            continue;
        }
        const AddressRange range{part.first, part.last};
        if (!ranges->empty() && ranges->back().IsIPv4() == range.IsIPv4() && ranges->back().code2 == code2 &&
            ranges->back().last < part.first && Next(ranges->back().last) == part.first) {
            ranges->back().last = part.last;
        } else {
            ranges->push_back({range, code2, code3, answer.Text(), 0});
        }
    }
    return {};
}

// Bit `bit` (0: the lowest) of an address.
bool Bit(IpAddress address, unsigned bit)
{
    return ((bit >= 64 ? address.high >> (bit - 64) : address.low >> bit) & 1) != 0;
}

// The address with the `count` lowest bits set.
IpAddress WithLowBits(IpAddress address, unsigned count)
{
    const auto lowest = [](unsigned bits) {
        return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    };
    return {address.high | lowest(count > 64 ? count - 64 : 0), address.low | lowest(count)};
}

}  // namespace

Result<std::vector<CountryNetwork>> NetworksOf(IndexedDatabase& database,
                                               const std::vector<std::string>& codes)
{
    std::vector<CountryNetwork> ranges;
    const AddressRange networks[] = {AddressRange::IPv4(0, 0xFFFF'FFFFu),
                                     {kFirstAddress, Previous(kFirstMapped)},
                                     {Next(kLastMapped), kLastAddress}};
    for (const AddressRange& network : networks) {
        if (const Status added = AddParts(database, network, codes, &ranges); !added) {
            return added.Why();
        }
    }
    return ranges;
}

std::vector<std::pair<IpAddress, unsigned>> CidrBlocks(const AddressRange& range)
{
    const unsigned bits = range.Bits();
    const IpAddress last = range.last;
    IpAddress first = range.first;
    std::vector<std::pair<IpAddress, unsigned>> blocks;
    for (;;) {
        // The largest block that starts at `first` (its low bits clear) and ends by `last`.
        unsigned size = 0;
        while (size < bits && !Bit(first, size) && !(last < WithLowBits(first, size + 1))) {
            ++size;
        }
        blocks.push_back({first, bits - size});
        const IpAddress end = WithLowBits(first, size);
        if (!(end < last)) {
            return blocks;
        }
        first = Next(end);
    }
}
