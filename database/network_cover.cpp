#include "database/network_cover.h"

#include <algorithm>

#include "database/text/line_conversion.h"

namespace {

// Splits `parts` where they meet the blocks, whose addresses answer LOCAL.
template <class Address, std::size_t kBlocks>
std::vector<NetworkPart> WithLocalBlocks(const std::vector<NetworkPart>& parts,
                                         const Address (&blocks)[kBlocks][2], Address6 (*widen)(Address))
{
    std::vector<NetworkPart> split;
    for (NetworkPart part : parts) {
        bool left = true;  // some of the part is still to be placed
        for (const Address(&block)[2] : blocks) {
            const Address6 first = widen(block[0]);
            const Address6 last = widen(block[1]);
            if (part.last < first || last < part.first) {
                continue;
            }
            if (part.first < first) {
                split.push_back({part.first, Previous(first), part.answer});
            }
            const Address6 end = part.last < last ? part.last : last;
            split.push_back({part.first < first ? first : part.first, end, Answer::Of(AnswerKind::Local)});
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

Address6 Widen4(std::uint32_t address) { return {0, address}; }
Address6 Widen6(Address6 address) { return address; }

// Splits `parts` where an AS range of `ranges` begins or ends, each piece
// with the AS that holds its addresses (or none), as a lookup gives it.
template <class Address>
std::vector<NetworkPart> WithAs(const std::vector<NetworkPart>& parts, const AsLookup& as,
                                const std::vector<AsRange<Address>>& ranges, Address6 (*widen)(Address))
{
    std::vector<NetworkPart> split;
    for (NetworkPart part : parts) {
        bool left = true;  // some of the part is still to be placed
        auto range =
            std::lower_bound(ranges.begin(), ranges.end(), part.first,
                             [widen](const AsRange<Address>& r, Address6 a) { return widen(r.last) < a; });
        for (; range != ranges.end() && !(part.last < widen(range->first)); ++range) {
            const Address6 first = widen(range->first);
            const Address6 last = widen(range->last);
            if (part.first < first) {
                split.push_back({part.first, Previous(first), part.answer});
                part.first = first;
            }
            NetworkPart piece{part.first, last < part.last ? last : part.last, part.answer};
            piece.answer.asn = range->asn;
            piece.answer.asName = as.NameOf(range->asn);
            split.push_back(piece);
            left = piece.last < part.last;
            if (!left) {
                break;
            }
            part.first = Next(piece.last);
        }
        if (left) {
            split.push_back(part);
        }
    }
    return split;
}

std::optional<std::vector<NetworkPart>> Cover4(IndexedDatabase& database, std::uint32_t first,
                                               std::uint32_t last)
{
    const auto spans = database.Cover(first, last);
    if (!spans) {
        return std::nullopt;
    }
    std::vector<NetworkPart> parts;
    for (const auto& span : *spans) {
        parts.push_back({Widen4(span.first), Widen4(span.last), AnswerOf(span.record)});
    }
    if (const AsLookup* as = database.As()) {
        parts = WithAs(parts, *as, as->Data().ranges4, Widen4);
    }
    return WithLocalBlocks(parts, kLocalBlocks4, Widen4);
}

std::optional<std::vector<NetworkPart>> Cover6(IndexedDatabase& database, Address6 first, Address6 last)
{
    const auto spans = database.Cover6(first, last);
    if (!spans) {
        return std::nullopt;
    }
    std::vector<NetworkPart> parts;
    for (const auto& span : *spans) {
        parts.push_back({span.first, span.last, AnswerOf(span.record)});
    }
    if (const AsLookup* as = database.As()) {
        parts = WithAs(parts, *as, as->Data().ranges6, Widen6);
    }
    return WithLocalBlocks(parts, kLocalBlocks6, Widen6);
}

}  // namespace

std::optional<std::vector<NetworkPart>> CoverNetwork(IndexedDatabase& database, const AddressRange& network)
{
    if (!network.ipv6) {
        return Cover4(database, static_cast<std::uint32_t>(network.first.low),
                      static_cast<std::uint32_t>(network.last.low));
    }
    // IPv4-mapped addresses answer as their IPv4 address does: the network
    // is read in up to three pieces.
    std::vector<NetworkPart> parts;
    Address6 from = network.first;
    const auto add = [&parts](const std::optional<std::vector<NetworkPart>>& piece) {
        if (piece) {
            parts.insert(parts.end(), piece->begin(), piece->end());
        }
        return piece.has_value();
    };
    if (from < kFirstMapped && !add(Cover6(database, from, std::min(network.last, Previous(kFirstMapped))))) {
        return std::nullopt;
    }
    if (!(network.last < kFirstMapped) && !(kLastMapped < from)) {
        const Address6 first = std::max(from, kFirstMapped);
        const Address6 last = std::min(network.last, kLastMapped);
        auto mapped =
            Cover4(database, static_cast<std::uint32_t>(first.low), static_cast<std::uint32_t>(last.low));
        if (!mapped) {
            return std::nullopt;
        }
        for (NetworkPart& part : *mapped) {
            part.first.low |= kFirstMapped.low;
            part.last.low |= kFirstMapped.low;
        }
        add(mapped);
    }
    if (kLastMapped < network.last &&
        !add(Cover6(database, std::max(from, Next(kLastMapped)), network.last))) {
        return std::nullopt;
    }
    return parts;
}
