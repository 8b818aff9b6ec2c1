// The ASN CSV files: which autonomous system holds each range, for asn.dat.
// Two shapes, told by the first line of data:
//
//     1.0.0.0,1.0.0.255,13335,"Cloudflare, Inc."          DB-IP's ASN Lite
//     "16777216","16777471","1.0.0.0/24","13335","CLOUDFLARENET"   IP2Location's LITE ASN
//
// DB-IP's: first,last,ASN,organisation, the addresses of either family as
// text, the organisation quoted where it holds a comma (empty: no name).
// IP2Location's: from,to,cidr,ASN,AS, all quoted, the addresses as decimal
// numbers (the IPv6 file's of 128 bits, the IPv4-mapped block read as IPv4);
// the cidr column is not read. An AS number is 1 to 4294967295 in decimal,
// or "AS" and one ("AS13335"); "0" and "-" mean no AS, and "-" no name.
//
// Strict: a line of another shape, a bad address or AS number, and a range
// that overlaps another of its family (both no AS and an AS's), which would
// leave an address two answers, are bad lines, each named. An AS named
// otherwise on a later line keeps its first name, and the reader warns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/base/result.h"
#include "source_ranges.h"

// Whether the fields of `line`, a source's first line of data, have the
// shape of an ASN CSV of either kind.
bool IsAsnCsvShape(std::string_view line, const std::vector<std::string>& fields);

// Reads an ASN CSV into `result->as`. Fails with its bad lines (see
// SourceReader::Done).
Status ReadAsnCsv(std::string_view text, SourceRanges* result);
