// An address of either family as one 128-bit number, IPv4 as its
// IPv4-mapped IPv6 address (::ffff:a.b.c.d), so that the family is read from
// the value; and the arithmetic every family-generic part of the database (the
// segment index, the compiled index, the converter) uses, over these and over
// IPv4 address numbers of 32 bits, which the fast paths of IPv4 take.
#pragma once

#include <compare>
#include <cstdint>

// An address as a 128-bit number, compared as one: in address order, the
// IPv4 addresses lie together in the IPv4-mapped block.
struct IpAddress {
    std::uint64_t high;  // the first 64 bits
    std::uint64_t low;   // the last 64 bits

    auto operator<=>(const IpAddress&) const = default;
};

inline constexpr IpAddress kFirstAddress{0, 0};
inline constexpr IpAddress kLastAddress{~std::uint64_t{0}, ~std::uint64_t{0}};

// The IPv4-mapped IPv6 addresses, ::ffff:0.0.0.0 to ::ffff:255.255.255.255,
// which hold an IPv4 address in their last 32 bits.
inline constexpr IpAddress kFirstMapped{0, 0x0000'FFFF'0000'0000u};
inline constexpr IpAddress kLastMapped{0, 0x0000'FFFF'FFFF'FFFFu};

// The IPv4-mapped IPv6 address of an IPv4 address number.
constexpr IpAddress MappedIPv4(std::uint32_t address)
{
    return {kFirstMapped.high, kFirstMapped.low | address};
}

// Whether `address` is an IPv4 address: one of the IPv4-mapped block.
constexpr bool IsIPv4(const IpAddress& address)
{
    return address.high == kFirstMapped.high && address.low >> 32 == kFirstMapped.low >> 32;
}

// The IPv4 address number of an IPv4 address (IsIPv4).
constexpr std::uint32_t IPv4Number(const IpAddress& address)
{
    return static_cast<std::uint32_t>(address.low);
}

// An address of either family as an IpAddress: an IPv4 address number as its
// IPv4-mapped address, an IpAddress as it is; for code written once over the
// family.
constexpr IpAddress Widened(std::uint32_t address) { return MappedIPv4(address); }
constexpr const IpAddress& Widened(const IpAddress& address) { return address; }

// The address after `address` (which is not kLastAddress).
constexpr IpAddress Next(IpAddress address)
{
    return address.low == ~std::uint64_t{0} ? IpAddress{address.high + 1, 0}
                                            : IpAddress{address.high, address.low + 1};
}

// The address before `address` (which is not kFirstAddress).
constexpr IpAddress Previous(IpAddress address)
{
    return address.low != 0 ? IpAddress{address.high, address.low - 1}
                            : IpAddress{address.high - 1, ~std::uint64_t{0}};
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
struct AddressFamily<IpAddress> {
    static constexpr IpAddress kZero = kFirstAddress;
    static constexpr IpAddress kTop = kLastAddress;
    static constexpr IpAddress Next(IpAddress address) { return ::Next(address); }
    static constexpr IpAddress Previous(IpAddress address) { return ::Previous(address); }
    static constexpr std::uint32_t Bucket(IpAddress address)
    {
        return static_cast<std::uint32_t>(address.high >> 48);
    }
    static constexpr IpAddress BucketStart(std::uint32_t bucket) { return {std::uint64_t{bucket} << 48, 0}; }
};

// How many buckets a family's index has: one for each value of the top 16 bits.
inline constexpr std::uint32_t kBuckets = 1u << 16;
