// The range lists the converter reads: Tor's geoip files, DB-IP's IP to
// Country Lite CSV, IP2Location's LITE DB1 CSV files, GeoLite2's Country
// CSV files and the ASN CSV files of DB-IP and IP2Location (each kind's
// reader in a file of its own: tor_source.h, dbip_source.h,
// ip2location_source.h, geolite2_source.h, asn_csv_source.h), and the binary
// databases read through their libraries (IPFire's location database,
// MaxMind DB files: see location_source.h and mmdb_source.h). Each is read
// into the same ranges, in source order, with the source's two-letter code;
// the converter gives them their names. The sources that carry autonomous
// systems (the ASN CSV files, a location database, a MaxMind DB with AS
// fields) give their AS ranges and names besides, for asn.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/address_family.h"
#include "database/database6.h"
#include "database/result.h"

enum class SourceKind { Tor, DbIp, Ip2Location, GeoLite2, Location, MaxMindDb, AsnCsv };

// Whether sources of `kind` are binary files, read through a library rather
// than as text.
constexpr bool IsBinary(SourceKind kind)
{
    return kind == SourceKind::Location || kind == SourceKind::MaxMindDb;
}

// Whether sources of `kind` carry autonomous systems (a MaxMind DB may: its
// records say), so that a conversion from them may write asn.dat; an ASN CSV
// carries them alone.
constexpr bool CarriesAs(SourceKind kind)
{
    return kind == SourceKind::Location || kind == SourceKind::MaxMindDb || kind == SourceKind::AsnCsv;
}

struct SourceKindInfo {
    SourceKind kind;
    const char* name;     // as --from takes it, and the header names it
    const char* title;    // what people call it
    const char* licence;  // the licence its files come under; nullptr: the file's own header says
};

const SourceKindInfo& InfoOf(SourceKind kind);

// The kind --from names, or nothing.
std::optional<SourceKind> SourceKindNamed(std::string_view name);

// The names --from takes: tor, dbip, ip2location, geolite2, location, mmdb,
// asn-csv.
std::vector<std::string> SourceKindNameList();

// The same names in one line: "tor, dbip, ...".
std::string SourceKindNames();

// The kind of source `text` is, from its header row or the shape of its first
// line of data; fails when it fits none, saying what was found (kNoData when
// there is no line of data).
inline constexpr char kNoData[] = "it holds no line of data";
Result<SourceKind> RecogniseSource(std::string_view text);

// One file of a source: where it is and its text.
struct SourceText {
    std::string path;
    std::string_view text;
};

// The kind of a source of one or more files, each recognised from its
// content: all must be of one kind (lines of IPv6 first,last,CC without a
// header fit Tor's files as well as DB-IP's). Fails, saying what was
// expected, when a file fits no kind or the files disagree.
Result<SourceKind> RecogniseSources(const std::vector<SourceText>& files);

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
    std::vector<AsSourceRange<Address6>> ipv6;
    std::size_t none4 = 0;  // ranges of no AS (0, "-"), left out
    std::size_t none6 = 0;
    std::map<std::uint32_t, std::string> names;  // as the source gives them (UTF-8), the first of each AS
    std::vector<std::string> notes;              // names read as Latin-1, by line

    bool Empty() const { return ipv4.empty() && ipv6.empty(); }
};

struct SourceRanges {
    std::vector<SourceRange<std::uint32_t>> ipv4;
    std::vector<SourceRange<Address6>> ipv6;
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

// GeoLite2's locations file: a geoname_id's country code and name.
struct GeoNames {
    struct Place {
        std::string code;  // empty for a continent
        std::string name;
    };
    std::unordered_map<std::uint64_t, Place> byId;
    std::vector<std::string> errors;
    std::vector<std::string> notes;  // names read as Latin-1 (see InUtf8), by line
};

GeoNames ReadGeoNames(std::string_view text);

// Reads a text source of the given kind. A Tor file holds one family, which
// `torFamily` says; the other kinds say it on each line. `names` is needed
// for GeoLite2 only.
SourceRanges ReadSource(SourceKind kind, std::string_view text, Family torFamily = Family::IPv4,
                        const GeoNames* names = nullptr);

// The 128-bit decimal number `text` as an address; false for anything else.
bool ParseDecimal128(std::string_view text, Address6* address);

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
