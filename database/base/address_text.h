// Addresses of both families as text, read strictly and written in their usual
// form: the one reader behind log lines, networks, sources and the IPv6
// database. The window's lenient reading of typed IPv4 text, as a scan format
// reads it, is apart, in typed_address.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/base/address_range.h"

// White space as the C locale's isspace() sees it, whatever locale is active:
// the space and '\t' '\n' '\v' '\f' '\r', which stand together in ASCII.
constexpr bool IsSpace(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// Four numbers of 0 to 255 of one to three digits, joined by dots, nothing
// around them: the IPv4 text inet_pton takes, and with `leadingZeros` also
// numbers written with a leading zero ("010.1.1.1", as some logs write them).
bool ParseIPv4(std::string_view text, std::uint32_t* address, bool leadingZeros = false);

// Exactly what inet_pton takes as an IPv6 address, nothing around it.
bool ParseIPv6(std::string_view text, IpAddress* address);

// Either: IPv4 (as its IPv4-mapped address) or IPv6; with `ipv6Text`, whether
// the text was IPv6 (an IPv4-mapped address written as IPv6 is an IPv4
// address written so, and is given back so).
bool ParseEitherFamily(std::string_view text, IpAddress* address, bool* ipv6Text = nullptr);

// Converts between an IPv6 address and its 16 bytes in network order.
IpAddress AddressFromBytes(const unsigned char* bytes);
void AddressToBytes(IpAddress address, unsigned char* bytes);

// The address in the RFC 5952 text form ("2001:db8::1").
std::string FormatAddress6(IpAddress address);

// An address as text: dotted IPv4 for an IPv4-mapped address, unless it is
// `asIPv6` (written as IPv6, and so given back), otherwise IPv6.
std::string AddressText(IpAddress address, bool asIPv6 = false);

// The host bits of a prefix of `length` bits in an address of `bits` bits.
IpAddress HostMask(unsigned length, unsigned bits);

enum class PrefixText {
    NotPrefix,        // no '/', or no address of either family before it
    LengthNotNumber,  // the length is not one to three digits
    LengthTooLarge,   // more bits than the family's addresses have
    HostBits,         // bits set past the prefix; `range->first` is the network meant
    Prefix,           // `range` holds the network's addresses
};

// Reads ADDRESS/LENGTH as a network of either family; with `ipv6Text`, says
// whether its address was written as IPv6 (whose prefix lengths count 128
// bits, an IPv4-mapped address's too).
PrefixText ParsePrefix(std::string_view text, AddressRange* range, unsigned* length,
                       bool* ipv6Text = nullptr);
