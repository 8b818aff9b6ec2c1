// What a source is read into: its ranges of countries and of autonomous
// systems, in source order, with what the reader found amiss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/base/address.h"

// Which addresses a range list holds: decimal address numbers (data.dat), or
// IPv6 addresses in text (data6.dat).
enum class Family { IPv4, IPv6 };

template <class Address>
struct SourceRange {
    Address first;
    Address last;
    std::string code;  // two capital letters or digits
    std::string name;  // the source's own name for the country, where it gives one
    std::size_t line;  // in its file
};

// A range of an autonomous system as a source gives it.
template <class Address>
struct AsSourceRange {
    Address first;
    Address last;
    std::uint32_t asn;  // 1 to 4294967295
    std::size_t line;   // in its file; 0 in a binary source
};

// What a source says of the autonomous systems: the ranges of each family
// (in source order; a binary source's in address order, apart) and the ASes'
// names. A source that carries no AS leaves it empty.
struct SourceAs {
    std::vector<AsSourceRange<std::uint32_t>> ipv4;
    std::vector<AsSourceRange<IpAddress>> ipv6;
    std::size_t none4 = 0;  // ranges of no AS (0, "-"), left out
    std::size_t none6 = 0;
    std::map<std::uint32_t, std::string> names;  // as the source gives them (UTF-8), the first of each AS
    std::vector<std::string> notes;              // names read as Latin-1, by line

    bool Empty() const { return ipv4.empty() && ipv6.empty(); }
};

struct SourceRanges {
    std::vector<SourceRange<std::uint32_t>> ipv4;
    std::vector<SourceRange<IpAddress>> ipv6;
    std::size_t noCountry4 = 0;  // IPv4 ranges of no country, left out
    std::size_t noCountry6 = 0;
    std::vector<std::string> errors;  // "line N: what is wrong: "the line"", one per bad line
    std::string firstProblem;         // "line N: what is wrong", of the first bad line
    std::string header;               // the source's own leading comment lines, without their '#'
    std::string date;                 // as the source's own header gives it
    std::string licence;              // as the source's own header gives it
    std::string warning;              // what the reader found amiss and read all the same
    SourceAs as;                      // the autonomous systems, where the source carries them
};

// Adds the range first..last of `code` to `ranges`, joined to the last one
// when it continues it with the same code: a source listed in networks
// (CIDR blocks) becomes the ranges it covers.
template <class Address>
void AppendJoined(std::vector<SourceRange<Address>>* ranges, Address first, Address last,
                  const std::string& code)
{
    if (!ranges->empty() && ranges->back().code == code && ranges->back().last < first &&
        AddressFamily<Address>::Next(ranges->back().last) == first) {
        ranges->back().last = last;
        return;
    }
    ranges->push_back({first, last, code, {}, 0});
}

// The same for a range of an AS: joined to the last one when it continues it
// with the same AS.
template <class Address>
void AppendJoinedAs(std::vector<AsSourceRange<Address>>* ranges, Address first, Address last,
                    std::uint32_t asn)
{
    if (!ranges->empty() && ranges->back().asn == asn && ranges->back().last < first &&
        AddressFamily<Address>::Next(ranges->back().last) == first) {
        ranges->back().last = last;
        return;
    }
    ranges->push_back({first, last, asn, 0});
}
