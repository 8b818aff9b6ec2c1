// The two address families as numbers: IPv4 addresses as 32-bit numbers,
// IPv6 addresses as 128-bit ones, and the arithmetic every family-generic
// part of the database (the segment index, the compiled index, the converter) uses.
#pragma once

#include <compare>
#include <cstdint>

// An IPv6 address as a 128-bit number, compared as one.
struct Address6 {
    std::uint64_t high;  // the first 64 bits
    std::uint64_t low;   // the last 64 bits

    auto operator<=>(const Address6&) const = default;
};

inline constexpr Address6 kFirstAddress6{0, 0};
inline constexpr Address6 kLastAddress6{~std::uint64_t{0}, ~std::uint64_t{0}};

// The IPv4-mapped IPv6 addresses, ::ffff:0.0.0.0 to ::ffff:255.255.255.255,
// which hold an IPv4 address in their last 32 bits.
inline constexpr Address6 kFirstMapped{0, 0x0000'FFFF'0000'0000u};
inline constexpr Address6 kLastMapped{0, 0x0000'FFFF'FFFF'FFFFu};

// The IPv4-mapped IPv6 address of an IPv4 address number.
constexpr Address6 MappedIPv4(std::uint32_t address)
{
    return {kFirstMapped.high, kFirstMapped.low | address};
}

// The address after `address` (which is not kLastAddress6).
constexpr Address6 Next(Address6 address)
{
    return address.low == ~std::uint64_t{0} ? Address6{address.high + 1, 0}
                                            : Address6{address.high, address.low + 1};
}

// The address before `address` (which is not kFirstAddress6).
constexpr Address6 Previous(Address6 address)
{
    return address.low != 0 ? Address6{address.high, address.low - 1}
                            : Address6{address.high - 1, ~std::uint64_t{0}};
}

// For each family: kZero and kTop, its lowest and highest address; Next(a)
// and Previous(a), the address after and before a (never past the ends);
// Bucket(a), the top 16 bits of a, which the indexes look up first; and
// BucketStart(b), the lowest address of bucket b.
template <class Address>
struct AddressFamily;

template <>
struct AddressFamily<std::uint32_t> {
    static constexpr std::uint32_t kZero = 0;
    static constexpr std::uint32_t kTop = 0xFFFFFFFFu;
    static constexpr std::uint32_t Next(std::uint32_t address) { return address + 1; }
    static constexpr std::uint32_t Previous(std::uint32_t address) { return address - 1; }
    static constexpr std::uint32_t Bucket(std::uint32_t address) { return address >> 16; }
    static constexpr std::uint32_t BucketStart(std::uint32_t bucket) { return bucket << 16; }
};

template <>
struct AddressFamily<Address6> {
    static constexpr Address6 kZero = kFirstAddress6;
    static constexpr Address6 kTop = kLastAddress6;
    static constexpr Address6 Next(Address6 address) { return ::Next(address); }
    static constexpr Address6 Previous(Address6 address) { return ::Previous(address); }
    static constexpr std::uint32_t Bucket(Address6 address)
    {
        return static_cast<std::uint32_t>(address.high >> 48);
    }
    static constexpr Address6 BucketStart(std::uint32_t bucket) { return {std::uint64_t{bucket} << 48, 0}; }
};

// How many buckets a family's index has: one for each value of the top 16 bits.
inline constexpr std::uint32_t kBuckets = 1u << 16;
