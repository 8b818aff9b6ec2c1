// A range of addresses of either family: a network typed as input, a part of
// the networks of a country, a block of an export.
#pragma once

#include <cstdint>

#include "database/base/address.h"

// How many bits an address of each family has.
inline constexpr unsigned kIPv4Bits = 32;
inline constexpr unsigned kIPv6Bits = 128;

struct AddressRange {
    bool ipv6 = false;  // of IPv6; else of IPv4, whose address numbers are held in `low`
    Address6 first{};
    Address6 last{};

    static constexpr AddressRange IPv4(std::uint32_t first, std::uint32_t last)
    {
        return {false, {0, first}, {0, last}};
    }

    // How many bits an address of the range's family has.
    constexpr unsigned Bits() const { return ipv6 ? kIPv6Bits : kIPv4Bits; }
};
