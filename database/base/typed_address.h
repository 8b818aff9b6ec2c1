// Typed IPv4 text read as the window reads it, as the scan format "%d.%d.%d.%d"
// would: lenient where the strict reading (address_text.h) is not, because the
// window's answers for such text are kept as users know them.
#pragma once

#include <cstdint>

#include "database/base/address_text.h"

enum class AddressKind {
    Local,    // the first number is 127 or 10
    Address,  // four numbers of 0 to 255; the address number is stored
    Invalid,  // anything else
};

// What the reading of typed IPv4 text saw beside the address, as bits of
// an answer's flags: the answer is the same with or without them.
enum TextFlag : std::uint8_t {
    kLeadingZeros = 1,  // a number written with a leading zero ("010.8.8.8")
    kTrailingText = 2,  // more than white space after the fourth number ("8.8.8.8x", "1.2.3.4.5")
};

// Reads a typed address as the scan format "%d.%d.%d.%d" would: each number
// after optional white space and an optional sign, each '.' right after the
// number before it, anything after the fourth number ignored (and said in
// `flags`, when given, with TextFlag bits).
AddressKind ParseAddress(const char* text, std::uint32_t* address, std::uint8_t* flags = nullptr);

// Typed text of either family as the window reads it: what ParseAddress
// reads as IPv4 (or as LOCAL) is that; otherwise IPv6 text, with optional
// white space around it, an optional pair of brackets and an optional zone
// after '%' (ignored), an IPv4-mapped address read as its IPv4 address.
struct TypedAddress {
    AddressKind kind = AddressKind::Invalid;
    IpAddress address{};     // Address: the address, IPv4 as IPv4-mapped
    std::uint8_t flags = 0;  // what the reading of IPv4 text saw (TextFlag)
};

// ReadTypedAddress for text that ParseAddress does not take: as IPv6.
TypedAddress ReadTypedIPv6(const char* text);

// Most typed text a batch reads is IPv4, read here without a call more.
inline TypedAddress ReadTypedAddress(const char* text)
{
    std::uint32_t number = 0;
    std::uint8_t flags = 0;
    switch (ParseAddress(text, &number, &flags)) {
        case AddressKind::Address:
            return {AddressKind::Address, MappedIPv4(number), flags};
        case AddressKind::Local:
            return {AddressKind::Local, IpAddress{}, flags};
        case AddressKind::Invalid:
            break;
    }
    return ReadTypedIPv6(text);
}
