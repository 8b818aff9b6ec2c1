// The blocks of addresses that answer before any range is asked: those
// answered LOCAL, and the special-purpose addresses (IANA's registries:
// private, shared, link-local, documentation, benchmarking, multicast and the
// like), which no country's range holds: their answer stays UNKOWN, and a
// flag tells scripts why.
#pragma once

#include <cstdint>

#include "database/base/address.h"

// The IPv4 addresses answered LOCAL, those whose first number is 127 or 10,
// as first and last address: for answering networks.
inline constexpr std::uint32_t kLocalBlocks4[][2] = {{0x0A00'0000u, 0x0AFF'FFFFu},
                                                     {0x7F00'0000u, 0x7FFF'FFFFu}};

// Whether the address number of four numbers of 0 to 255 lies in kLocalBlocks4.
constexpr bool IsLocal4(std::uint32_t address)
{
    const std::uint32_t first = address >> 24;
    return first == 10 || first == 127;
}

// The IPv6 addresses answered LOCAL: the loopback ::1, unique local
// fc00::/7 and link-local fe80::/10, as first and last address.
inline constexpr IpAddress kLocalBlocks6[][2] = {
    {{0, 1}, {0, 1}},
    {{0xFC00'0000'0000'0000u, 0}, {0xFDFF'FFFF'FFFF'FFFFu, ~std::uint64_t{0}}},
    {{0xFE80'0000'0000'0000u, 0}, {0xFEBF'FFFF'FFFF'FFFFu, ~std::uint64_t{0}}},
};

// Whether `address` is in one of kLocalBlocks6.
bool IsLocal6(IpAddress address);

// Whether an IPv4 address number lies in a special-purpose block.
bool IsReserved4(std::uint32_t address);

// Whether an IPv6 address lies in a special-purpose block (the unspecified
// address, discard-only, documentation, multicast and the like).
bool IsReserved6(const IpAddress& address);
