// What a source is read into: its ranges of countries and of autonomous
// systems, of both families in one list each, in source order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "database/base/address.h"

// A range of a country as a source gives it; IPv4 as IPv4-mapped addresses,
// so that its family is read from its value.
struct SourceRange {
    IpAddress first;
    IpAddress last;
    std::string code;    // two capital letters or digits
    std::uint32_t name;  // the source's own name for the country (SourceRanges::names); 0: none
    std::uint32_t line;  // in its file (a text source is under 1 GiB); 0 in a binary source
};

// A range of an autonomous system as a source gives it.
struct AsSourceRange {
    IpAddress first;
    IpAddress last;
    std::uint32_t asn;   // 1 to 4294967295
    std::uint32_t line;  // in its file (a text source is under 1 GiB); 0 in a binary source
};

// The ranges a source gave that are left out, of no country or of no AS,
// counted by family for the messages.
struct LeftOut {
    std::size_t ipv4 = 0;
    std::size_t ipv6 = 0;

    void Count(bool ipv6Range) { ++(ipv6Range ? ipv6 : ipv4); }
    std::size_t Of(bool ipv6Range) const { return ipv6Range ? ipv6 : ipv4; }
    std::size_t Total() const { return ipv4 + ipv6; }
};

// What a source says of the autonomous systems: their ranges (in source
// order; a binary source's and an ASN CSV's in address order) and names. A
// source that carries no AS leaves it empty.
struct SourceAs {
    std::vector<AsSourceRange> ranges;
    LeftOut none;                                // ranges of no AS (0, "-")
    std::map<std::uint32_t, std::string> names;  // as the source gives them (UTF-8), the first of each AS
    std::vector<std::string> notes;              // names read as Latin-1, by line

    bool Empty() const { return ranges.empty(); }
};

struct SourceRanges {
    std::vector<SourceRange> ranges;  // of a country, of both families, in source order
    LeftOut noCountry;                // ranges of no country ("??", "ZZ", "-", none)
    // The source's own names for its countries, each once, the first none:
    // a range holds its name's place, as most ranges share a name.
    std::vector<std::string> names = {std::string()};
    // Tor's IPv6 file, which holds IPv6 ranges only: those it gives in the
    // IPv4-mapped block are IPv6 ranges too, written to data6.dat as they
    // are.
    bool ipv6Only = false;
    std::string header;   // the source's own leading comment lines, without their '#'
    std::string date;     // as the source's own header gives it
    std::string licence;  // as the source's own header gives it
    std::string warning;  // what the reader found amiss and read all the same
    SourceAs as;          // the autonomous systems, where the source carries them

    const std::string& NameOf(const SourceRange& range) const { return names[range.name]; }
};

// Whether a range of `read` that begins at `first` is of IPv6: outside the
// IPv4-mapped block, or in a file of IPv6 only.
inline bool IsIPv6Range(const SourceRanges& read, const IpAddress& first)
{
    return read.ipv6Only || !IsIPv4(first);
}

// An address of a range of one family as the writers sweep it: IPv4 as its
// address number, on their fast path.
template <class Address>
Address InFamily(const IpAddress& address)
{
    if constexpr (std::is_same_v<Address, std::uint32_t>) {
        return IPv4Number(address);
    } else {
        return address;
    }
}

// Gives `each(from, to)` the parts of first..last on either side of the
// IPv4-mapped block's edges, in order: a range of IPv6 that reaches into the
// block is cut there, its mapped part being IPv4.
template <class Each>
void ForEachFamilyPart(IpAddress first, IpAddress last, const Each& each)
{
    if (first < kFirstMapped) {
        each(first, std::min(last, Previous(kFirstMapped)));
    }
    if (!(last < kFirstMapped) && !(kLastMapped < first)) {
        each(std::max(first, kFirstMapped), std::min(last, kLastMapped));
    }
    if (kLastMapped < last) {
        each(std::max(first, Next(kLastMapped)), last);
    }
}

// Whether `first` continues `before` (a range of `code` or `asn`) in one
// family, so that the two become one.
template <class Range>
bool Continues(const Range& before, IpAddress first)
{
    return before.last < first && Next(before.last) == first && IsIPv4(before.last) == IsIPv4(first);
}

// Adds the range first..last of `code` to `read`, cut at the IPv4-mapped
// block's edges, each part joined to the last range when it continues it
// with the same code: a source listed in networks becomes the ranges it
// covers.
inline void AppendJoined(SourceRanges* read, IpAddress first, IpAddress last, const std::string& code)
{
    std::vector<SourceRange>& ranges = read->ranges;
    ForEachFamilyPart(first, last, [&](IpAddress from, IpAddress to) {
        if (!ranges.empty() && ranges.back().code == code && Continues(ranges.back(), from)) {
            ranges.back().last = to;
        } else {
            ranges.push_back({from, to, code, 0, 0});
        }
    });
}

// The same for a range of an AS: joined to the last one when it continues it
// with the same AS.
inline void AppendJoinedAs(SourceAs* as, IpAddress first, IpAddress last, std::uint32_t asn)
{
    std::vector<AsSourceRange>& ranges = as->ranges;
    ForEachFamilyPart(first, last, [&](IpAddress from, IpAddress to) {
        if (!ranges.empty() && ranges.back().asn == asn && Continues(ranges.back(), from)) {
            ranges.back().last = to;
        } else {
            ranges.push_back({from, to, asn, 0});
        }
    });
}
