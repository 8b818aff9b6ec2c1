// MaxMind DB files (.mmdb: GeoLite2-Country, GeoLite2-ASN, DB-IP's and
// others' country and ASN files), read through libmaxminddb: every network of
// its search tree with its country and its autonomous system, and its build
// time as the source date.
#pragma once

#include <string>
#include <string_view>

#include "database/base/result.h"
#include "source_kinds.h"
#include "source_ranges.h"

// Whether `end`, the last bytes of a file, hold a MaxMind DB's metadata marker.
bool IsMaxMindDb(std::string_view end);

// How many bytes at a file's end IsMaxMindDb needs: the metadata is within them.
inline constexpr std::size_t kMaxMindDbMetadataSpan = 128 * 1024;

// Every network of the file at `path` that holds data, in address order, with
// the country of its record: country.iso_code, else
// registered_country.iso_code, else a top-level country_code. A record with
// none of them is counted, not listed. The record's AS (SourceRanges::as) is
// its autonomous_system_number, named by autonomous_system_organization, as
// GeoLite2-ASN lays them out; a record without one (or of AS 0) is counted.
// A file whose database_type names "ASN" is AS data only: its countries are
// not read. IPv4 inside an IPv6 tree (::/96) is
// read once, as IPv4: the subtrees that point back at it (::ffff:0:0/96,
// 6to4, Teredo) are left out. Fails, saying why, when libmaxminddb cannot
// open the file or its tree is damaged; fails Damaged, having read the rest,
// with the records that are bad, one per line of the message.
Status ReadMaxMindDb(const std::string& path, SourceRanges* read);
