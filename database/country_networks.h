// The reverse of a lookup: the networks that answer each country, as ranges
// or as the fewest CIDR blocks, for firewall sets and for the exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/base/address_range.h"
#include "database/indexed_database.h"

// One range of addresses and the country its addresses answer, or, for the
// networks of an AS, the AS (codes empty, the name the AS's).
struct CountryNetwork : AddressRange {
    std::string code2;
    std::string code3;
    std::string name;
    std::uint32_t asn = 0;
};

// Every range of both families whose addresses answer one of `codes` (two-
// or three-letter, upper case; none: every country), as typed addresses are answered (a range
// shadowed by an earlier one in the file, or in a LOCAL block, answers
// nothing there), with neighbouring parts of one country joined; IPv4 first,
// in address order; IPv4-mapped IPv6 addresses only as IPv4. Fails when the
// database does.
Result<std::vector<CountryNetwork>> NetworksOf(IndexedDatabase& database,
                                               const std::vector<std::string>& codes);

// The fewest CIDR blocks that make up a range, in order, each as its first
// address and prefix length.
std::vector<std::pair<IpAddress, unsigned>> CidrBlocks(const AddressRange& range);
