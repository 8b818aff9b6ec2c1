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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/address.h"
#include "database/base/result.h"
#include "geolite2_source.h"
#include "source_kinds.h"
#include "source_ranges.h"
#include "tor_source.h"

// The kind of source `text` is, from its header row or the shape of its first
// line of data; fails when it fits none, saying what was found (NotFound
// when there is no line of data).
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

// Reads a text source of the given kind into `read`. A Tor file holds one
// family, which `torFamily` says; the other kinds say it on each line.
// `names` is needed for GeoLite2 only. Fails with the bad lines, one per line
// of the message (see SourceReader::Done); `read` keeps what was read, its
// warning too.
Status ReadSource(SourceKind kind, std::string_view text, SourceRanges* read, Family torFamily = Family::IPv4,
                  const GeoNames* names = nullptr);
