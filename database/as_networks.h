// The reverse of an AS lookup: the networks that answer an AS, for --networks-of,
// a firewall's set and the exports.
#pragma once

#include <cstdint>
#include <vector>

#include "database/base/as_data.h"
#include "database/country_networks.h"

// Every range of both families whose addresses answer one of `asns` (none:
// every AS), as typed addresses are answered: without the LOCAL blocks (which answer LOCAL) and,
// of IPv6, without the IPv4-mapped addresses (answered as IPv4); IPv4 first,
// in address order, neighbouring ranges of one AS joined. Each carries its
// `asn` and the AS's name, with no country codes.
std::vector<CountryNetwork> AsNetworksOf(const AsData& data, const std::vector<std::uint32_t>& asns);
