// The kinds of source the converter reads, their names and licences.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
