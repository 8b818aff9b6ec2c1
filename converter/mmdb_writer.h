// Writing a MaxMind DB file (.mmdb, format version 2.0) of the country
// networks, for the engines that read that format (nginx, Logstash, Vector,
// ClickHouse's and Spark's readers). Debian has readers of the format but no
// C or C++ writer, so it is written here: the binary search tree over 128-bit
// addresses with IPv4 at ::/96 and ::ffff:0:0/96 pointing at the same
// subtree, the data section with each distinct record once, and the metadata
// map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/export_networks.h"
#include "database/base/result.h"
#include "database/country_networks.h"

struct MmdbMetadata {
    std::string databaseType = "Terravox-Country";
    std::string description;       // in English
    std::uint64_t buildEpoch = 0;  // libmaxminddb refuses a file whose build_epoch is 0
    unsigned recordSize = 0;       // 24, 28 or 32 bits; 0: the smallest that holds the tree
};

// The file of `networks` (both families, IPv4 with their numbers in `low`;
// in address order within each family, none overlapping). A network's record
// holds its country as GeoLite2-Country lays it out (country and
// registered_country, each with iso_code, the two-letter code, and names.en)
// and its AS as GeoLite2-ASN does (autonomous_system_number, a uint32, and
// autonomous_system_organization where the AS is named), each where the
// network has one. Where a network has an AS, the map keys, the country maps
// and the AS names are written once and pointed at; a file without an AS is
// laid out as before there were any. IPv6 networks inside ::/80 are left out:
// ::/96 and ::ffff:0:0/96 are where IPv4 lives. Fails when the tree outgrows
// the records asked for, or the format's 32 bits.
Result<std::string> WriteMmdb(const std::vector<ExportNetwork>& networks, const MmdbMetadata& metadata);
// The same for country networks alone.
Result<std::string> WriteMmdb(const std::vector<CountryNetwork>& networks, const MmdbMetadata& metadata);

// Appends one node of the search tree to `file`: its left (0 bit) and right
// (1 bit) records of `recordSize` bits (24, 28 or 32), big-endian; at 28 bits
// the middle byte holds the top four bits of the left record, then of the
// right one.
void AppendMmdbNode(std::string* file, std::uint64_t left, std::uint64_t right, unsigned recordSize);
