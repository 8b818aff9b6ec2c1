// What the exports list: the country networks and the AS networks laid over
// each other, split where the country or the AS changes, each as
// terravox-lookup answers its addresses.
#pragma once

#include <vector>

#include "database/base/address_range.h"
#include "database/country_networks.h"

// A range of addresses of one family and what they answer: a country, an
// AS, or both. The pointers are into the lists ExportNetworksOf was given.
struct ExportNetwork : AddressRange {
    const CountryNetwork* country = nullptr;  // nullptr: no country
    const CountryNetwork* as = nullptr;       // its asn and name; nullptr: no AS
};

// The country networks (as NetworksOf gives them) and the AS networks (as
// AsNetworksOf gives them) laid over each other: every range that answers a
// country or an AS, split wherever either changes; IPv4 first, in address
// order. With no AS networks, the country networks as they are.
std::vector<ExportNetwork> ExportNetworksOf(const std::vector<CountryNetwork>& countries,
                                            const std::vector<CountryNetwork>& ases);
