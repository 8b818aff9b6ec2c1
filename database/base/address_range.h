// A range of addresses of either family, IPv4 as IPv4-mapped addresses: a
// network typed as input, a part of the networks of a country or an AS, a
// block of an export.
#pragma once

#include <cstdint>

#include "database/base/address.h"

// How many bits an address of each family has.
inline constexpr unsigned kIPv4Bits = 32;
inline constexpr unsigned kIPv6Bits = 128;

struct AddressRange {
    IpAddress first{};
    IpAddress last{};  // inclusive

    static constexpr AddressRange IPv4(std::uint32_t first, std::uint32_t last)
    {
        return {MappedIPv4(first), MappedIPv4(last)};
    }

    // Whether the range is of IPv4: both ends in the IPv4-mapped block (a
    // range of IPv6 may reach into it from outside).
    constexpr bool IsIPv4() const { return ::IsIPv4(first) && ::IsIPv4(last); }
    // How many bits an address of the range's family has.
    constexpr unsigned Bits() const { return IsIPv4() ? kIPv4Bits : kIPv6Bits; }

    bool operator==(const AddressRange&) const = default;
};
