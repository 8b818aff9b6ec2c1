#include "database/network_cover.h"

#include <algorithm>
#include <array>

#include "database/base/address_blocks.h"

namespace {

// The blocks that answer LOCAL, of both families, in address order.
constexpr std::array<AddressRange, 5> kLocalBlocks = {{
    {kLocalBlocks6[0][0], kLocalBlocks6[0][1]},
    AddressRange::IPv4(kLocalBlocks4[0][0], kLocalBlocks4[0][1]),
    AddressRange::IPv4(kLocalBlocks4[1][0], kLocalBlocks4[1][1]),
    {kLocalBlocks6[1][0], kLocalBlocks6[1][1]},
    {kLocalBlocks6[2][0], kLocalBlocks6[2][1]},
}};

// Splits `parts` where they meet the blocks, whose addresses answer LOCAL.
std::vector<NetworkPart> WithLocalBlocks(const std::vector<NetworkPart>& parts)
{
    std::vector<NetworkPart> split;
    for (NetworkPart part : parts) {
        bool left = true;  // some of the part is still to be placed
        for (const AddressRange& block : kLocalBlocks) {
            if (part.last < block.first || block.last < part.first) {
                continue;
            }
            if (part.first < block.first) {
                split.push_back({part.first, Previous(block.first), part.answer});
            }
            const IpAddress end = std::min(part.last, block.last);
            split.push_back({std::max(part.first, block.first), end, Answer::Of(AnswerKind::Local)});
            left = end < part.last;
            if (!left) {
                break;
            }
            part.first = Next(end);
        }
        if (left) {
            split.push_back(part);
        }
    }
    return split;
}

// Splits `part` (of the family of `ranges`) where an AS range of `ranges`
// begins or ends, each piece with the AS that holds its addresses (or none),
// as a lookup gives it.
template <class Address>
void SplitByAs(NetworkPart part, const AsData& data, const std::vector<AsRange<Address>>& ranges,
               std::vector<NetworkPart>* split)
{
    auto range =
        std::lower_bound(ranges.begin(), ranges.end(), part.first,
                         [](const AsRange<Address>& r, const IpAddress& a) { return Widened(r.last) < a; });
    for (; range != ranges.end() && !(part.last < Widened(range->first)); ++range) {
        const IpAddress first = Widened(range->first);
        const IpAddress last = Widened(range->last);
        if (part.first < first) {
            split->push_back({part.first, Previous(first), part.answer});
            part.first = first;
        }
        NetworkPart piece{part.first, std::min(last, part.last), part.answer};
        piece.answer.asn = range->asn;
        piece.answer.asName = AsLookup::NameOf(data, range->asn);
        split->push_back(piece);
        if (!(piece.last < part.last)) {
            return;
        }
        part.first = Next(piece.last);
    }
    split->push_back(part);
}

// `parts` split by AS. A part lies in one family: IndexedDatabase::Cover
// cuts the network where the IPv4-mapped block begins and ends.
std::vector<NetworkPart> WithAs(const std::vector<NetworkPart>& parts, const AsData& data)
{
    std::vector<NetworkPart> split;
    for (const NetworkPart& part : parts) {
        if (IsIPv4(part.first)) {
            SplitByAs(part, data, data.ranges4, &split);
        } else {
            SplitByAs(part, data, data.ranges6, &split);
        }
    }
    return split;
}

}  // namespace

Result<std::vector<NetworkPart>> CoverNetwork(IndexedDatabase& database, const AddressRange& network)
{
    Result<std::vector<NetworkPart>> parts = database.Cover(network);
    if (!parts) {
        return parts;
    }
    if (const AsLookup* as = database.As()) {
        const Result<const AsData*> data = as->Data();
        if (!data) {
            return Failure{"the AS data " + data.Message()};
        }
        *parts = WithAs(*parts, **data);
    }
    return WithLocalBlocks(*parts);
}
