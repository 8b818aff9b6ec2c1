// What the exports list: the networks whose addresses answer an AS, and the
// country networks split where the AS changes, each as terravox-lookup
// answers its addresses.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/address_range.h"
#include "database/as_data.h"
#include "database/country_networks.h"

// A range of addresses that answer one AS. The name is the AS data's ("" where
// it names the AS not).
struct AsNetwork : AddressRange {
    std::uint32_t asn = 0;
    std::string_view name;
};

// The ranges of `data` whose addresses answer their AS in a lookup: both
// families, IPv4 first, in address order, with neighbouring ranges of one AS
// joined. LOCAL addresses answer no AS, and IPv4-mapped IPv6 addresses answer
// as their IPv4 address: those parts are left out. The names are views of
// `data`.
std::vector<AsNetwork> AsNetworksToExport(const AsData& data);

// A range of addresses of one family and what they answer: a country, an
// AS, or both. The pointers are into the lists ExportNetworksOf was given.
struct ExportNetwork : AddressRange {
    const CountryNetwork* country = nullptr;  // nullptr: no country
    const AsNetwork* as = nullptr;            // nullptr: no AS
};

// The country networks and the AS networks laid over each other (each list
// as NetworksOf and AsNetworksToExport give them): every range that answers a
// country or an AS, split wherever either changes; IPv4 first, in address
// order. With no AS networks, the country networks as they are.
std::vector<ExportNetwork> ExportNetworksOf(const std::vector<CountryNetwork>& countries,
                                            const std::vector<AsNetwork>& ases);
