/*
 * Turns the AS tables of a source into one sealed text and hands it out only if it reads back the
 * same. Each family's ranges are picked, sorted and joined, and the ASes left in them decide which
 * names are written. The body is built before the head, because the seal is made from the body.
 * The joined ranges and the counts are kept to the end, where the parsed text is compared with
 * them.
 */
#include "as_data_writer.h"

#include <algorithm>
#include <type_traits>

#include "database/base/address_range.h"
#include "database/base/as_data.h"
#include "database/data_header.h"
#include "database/integrity.h"

namespace {

// The ranges of one family (IPv4 as address numbers) in address order,
// adjacent ranges of one AS joined.
template <class Address>
std::vector<AsRange<Address>> Joined(const std::vector<AsSourceRange>& ranges)
{
    constexpr bool kIPv4 = std::is_same_v<Address, std::uint32_t>;
    // Pointers into the caller's vector, so that sorting copies no range and leaves the source's
    // order alone.
    std::vector<const AsSourceRange*> sorted;
    sorted.reserve(ranges.size());
    for (const AsSourceRange& range : ranges) {
        // Ranges of the other family are passed over, so one source that holds both can be given
        // as `from4` and as `from6`.
        if (IsIPv4(range.first) == kIPv4) {
            sorted.push_back(&range);
        }
    }
    // A binary source's and an ASN CSV's ranges come in address order already.
    const auto byFirst = [](const AsSourceRange* a, const AsSourceRange* b) { return a->first < b->first; };
    if (!std::is_sorted(sorted.begin(), sorted.end(), byFirst)) {
        std::stable_sort(sorted.begin(), sorted.end(), byFirst);
    }
    std::vector<AsRange<Address>> joined;
    joined.reserve(sorted.size());
    for (const AsSourceRange* range : sorted) {
        AsRange<Address>* before = joined.empty() ? nullptr : &joined.back();
        const Address first = InFamily<Address>(range->first);
        const Address last = InFamily<Address>(range->last);
        if (before != nullptr && before->asn == range->asn && before->last < first &&
            AddressFamily<Address>::Next(before->last) == first) {
            before->last = last;
        } else {
            joined.push_back({first, last, range->asn});
        }
    }
    return joined;
}

template <class Address>
bool SameRanges(const std::vector<AsRange<Address>>& a, const std::vector<AsRange<Address>>& b)
{
    // Given both ends, std::equal also finds lists of different lengths unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.last == y.last && x.asn == y.asn;
    });
}

// The ASes that hold a range, ascending.
std::vector<std::uint32_t> Systems(const std::vector<AsRange<std::uint32_t>>& ranges4,
                                   const std::vector<AsRange<IpAddress>>& ranges6)
{
    std::vector<std::uint32_t> systems;
    systems.reserve(ranges4.size() + ranges6.size());
    for (const auto& range : ranges4) {
        systems.push_back(range.asn);
    }
    for (const auto& range : ranges6) {
        systems.push_back(range.asn);
    }
    std::sort(systems.begin(), systems.end());
    // unique drops only equal neighbours, hence the sort before it: 7, 3, 7 becomes 3, 7, 7, then
    // 3, 7.
    systems.erase(std::unique(systems.begin(), systems.end()), systems.end());
    return systems;
}

// The pointer leads into the map of `as`, and is null when the AS has no name there; the caller
// then tries its other source.
const std::string* NameIn(const SourceAs& as, std::uint32_t asn)
{
    const auto found = as.names.find(asn);
    return found != as.names.end() ? &found->second : nullptr;
}

}  // namespace

Result<AsConversion> WriteAsData(const SourceAs& from4, const SourceAs& from6,
                                 const SourceDescription& source)
{
    AsConversion result;
    result.none = from4.none.ipv4 + from6.none.ipv6;
    const std::vector<AsRange<std::uint32_t>> ranges4 = Joined<std::uint32_t>(from4.ranges);
    const std::vector<AsRange<IpAddress>> ranges6 = Joined<IpAddress>(from6.ranges);
    const std::vector<std::uint32_t> systems = Systems(ranges4, ranges6);
    result.systems = systems.size();
    std::string body;
    // A name's line is some 30 bytes, a range's some 40 of IPv4 or 60 of IPv6.
    body.reserve(systems.size() * 64 + ranges4.size() * 64 + ranges6.size() * 128 + kHeadRoom);
    for (const std::uint32_t asn : systems) {
        const std::string* name = NameIn(from4, asn);
        name = name != nullptr ? name : NameIn(from6, asn);
        const std::string line = name != nullptr ? AsNameLine(asn, *name) : std::string();
        body += line;
        // Counts the lines written, not the names found, because the count must equal the names
        // read back below.
        result.named += line.empty() ? 0 : 1;
    }
    for (const auto& range : ranges4) {
        body += AsRangeLine(range);
    }
    for (const auto& range : ranges6) {
        body += AsRangeLine(range);
    }
    result.ranges = ranges4.size() + ranges6.size();
    DataHeader header = SourceHeader(source);
    header.asData = true;
    // The body must be complete here, since its seal goes into the head; it is moved away only
    // afterwards.
    const std::string head = WriteDataHeader(header) + SealLines(body) + SourceHeaderLines(source.header);
    result.text = HeadThenBody(head, std::move(body));
    // Every line must read back as written, and the header as comments only.
    const Result<AsData> back = ParseAsData(result.text);
    const IntegrityCheck check = CheckIntegrity(result.text);
    if (!back) {
        return Failure{"asn.dat would not read back: " + back.Message(), FailureKind::Damaged};
    }
    // The integrity check's count takes in name lines as well as range lines: 2 names and 5 ranges
    // must give 7.
    if (!SameRanges(back->ranges4, ranges4) || !SameRanges(back->ranges6, ranges6) ||
        back->names.size() != result.named || check.integrity != Integrity::Intact ||
        check.ranges != result.named + result.ranges) {
        return Failure{"asn.dat would not read back as written", FailureKind::Damaged};
    }
    return result;
}
