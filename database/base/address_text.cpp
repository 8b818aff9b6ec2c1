/*
 * Turns address and prefix text into 128-bit numbers and back. ParsePrefix splits at the slash and
 * hands the address to ParseEitherFamily, which tries IPv4 first and then ParseIPv6; that one
 * tries a quick pass over hex groups before falling back to inet_pton. In the other direction,
 * AddressText writes dotted IPv4 itself and leaves IPv6 to inet_ntop. Some parsers write their
 * outputs before the last check, so a caller should use them only after a result that says they
 * are filled.
 */
#include "database/base/address_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseIPv4(std::string_view text, std::uint32_t* address, bool leadingZeros)
{
    std::size_t at = 0;
    std::uint32_t read = 0;
    for (int part = 0; part < 4; ++part) {
        // The condition also steps over the dot, so each part after the first starts just behind
        // one.
        if (part > 0 && (at >= text.size() || text[at++] != '.')) {
            return false;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // Takes up to four digits so that a fourth is seen and refused below, while `value` stays
        // at 9999 or less and cannot overflow.
        while (at < text.size() && at - start < 4 && IsDigit(text[at])) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        }
        const std::size_t digits = at - start;
        // A lone "0" passes, but "01" needs `leadingZeros`. Even then the digits are decimal:
        // "010" is 10, not 8.
        if (digits == 0 || digits > 3 || value > 255 || (!leadingZeros && digits > 1 && text[start] == '0')) {
            return false;
        }
        read = read << 8 | value;
    }
    *address = read;
    return at == text.size();
}

bool ParseEitherFamily(std::string_view text, IpAddress* address, bool* ipv6Text)
{
    std::uint32_t ipv4 = 0;
    const bool isIPv4 = ParseIPv4(text, &ipv4);
    if (ipv6Text != nullptr) {
        *ipv6Text = !isIPv4;
    }
    if (isIPv4) {
        *address = MappedIPv4(ipv4);
        return true;
    }
    return ParseIPv6(text, address);
}

std::string AddressText(IpAddress address, bool asIPv6)
{
    if (asIPv6 || !IsIPv4(address)) {
        return FormatAddress6(address);
    }
    const auto number = static_cast<std::uint32_t>(address.low);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, (number >> 16) & 255, (number >> 8) & 255,
                  number & 255);
    return text;
}

IpAddress HostMask(unsigned length, unsigned bits)
{
    // `length` must not exceed `bits`, or the subtraction wraps. A /24 of 32 bits leaves 8 host
    // bits, so `low` is 0xFF; a /48 of 128 leaves 80, so `high` is 0xFFFF and `low` is all ones.
    const unsigned host = bits - length;  // the lowest `host` bits
    const auto ones = [](unsigned count) {
        // Shifting a 64-bit value by 64 is undefined, so full words are handled apart.
        return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    };
    return {host > 64 ? ones(host - 64) : 0, host == 0 ? 0 : ones(host)};
}

PrefixText ParsePrefix(std::string_view text, AddressRange* range, unsigned* length, bool* ipv6Text)
{
    const std::size_t slash = text.find('/');
    bool ipv6 = false;
    if (slash == std::string_view::npos || !ParseEitherFamily(text.substr(0, slash), &range->first, &ipv6)) {
        return PrefixText::NotPrefix;
    }
    if (ipv6Text != nullptr) {
        *ipv6Text = ipv6;
    }
    const unsigned bits = ipv6 ? kIPv6Bits : kIPv4Bits;
    const std::string_view digits = text.substr(slash + 1);
    // Three digits at most keep the length below 1000, so the sum cannot overflow. Leading zeros
    // are taken: "/08" is 8.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return PrefixText::LengthNotNumber;
    }
    *length = 0;
    for (const char c : digits) {
        *length = *length * 10 + static_cast<unsigned>(c - '0');
    }
    // Has to come before HostMask, which subtracts the length from `bits`.
    if (*length > bits) {
        return PrefixText::LengthTooLarge;
    }
    const IpAddress host = HostMask(*length, bits);
    const IpAddress address = range->first;
    range->first = {address.high & ~host.high, address.low & ~host.low};
    range->last = {address.high | host.high, address.low | host.low};
    return range->first == address ? PrefixText::Prefix : PrefixText::HostBits;
}

namespace {

// inet_pton on a view: false for anything too long to be an address.
bool ParseBytes(std::string_view text, unsigned char (&bytes)[16])
{
    char buffer[INET6_ADDRSTRLEN + 1];
    // inet_pton reads up to a zero byte, so without the second test "::1" followed by a zero byte
    // and more text would pass as ::1.
    if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return ::inet_pton(AF_INET6, buffer, bytes) == 1;
}

}  // namespace

IpAddress AddressFromBytes(const unsigned char* bytes)
{
    // Bytes come in network order, the highest first: bytes 0 to 7 make `high` and 8 to 15 make
    // `low`.
    IpAddress address{0, 0};
    for (int i = 0; i < 8; ++i) {
        address.high = (address.high << 8) | bytes[i];
        address.low = (address.low << 8) | bytes[8 + i];
    }
    return address;
}

void AddressToBytes(IpAddress address, unsigned char* bytes)
{
    // Goes backwards because each step takes the lowest byte of both halves and then shifts it
    // away.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(address.high);
        bytes[8 + i] = static_cast<unsigned char>(address.low);
        address.high >>= 8;
        address.low >>= 8;
    }
}

namespace {

// The value of each hex digit; 16 for every other byte.
constexpr auto kHexValue = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        // Setting bit 0x20 folds capitals onto small letters: 'B' (0x42) becomes 'b' (0x62) and
        // gives 11.
        table[c] = c >= '0' && c <= '9' ? static_cast<unsigned char>(c - '0')
                   : (c | 0x20) >= 'a' && (c | 0x20) <= 'f'
                       ? static_cast<unsigned char>((c | 0x20) - 'a' + 10)
                       : 16;
    }
    return table;
}();

// The common shape, in one pass: hex groups of one to four digits separated by
// single colons, with at most one "::". Gives up (false) on anything else, an
// embedded IPv4 address among it, which inet_pton then reads; everything it
// takes, inet_pton takes as the same address.
bool ParseHexGroups(std::string_view text, IpAddress* address)
{
    std::uint16_t groups[8];
    int count = 0;
    int gap = -1;  // where "::" stands, in groups
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (n >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n == 0 || text[0] == ':') {
        return false;
    }
    while (i < n) {
        unsigned value = 0;
        std::size_t digits = 0;
        // Reads as many as five digits, so that a group too long is noticed and refused rather
        // than split.
        for (unsigned digit = 0;
             i < n && digits < 5 && (digit = kHexValue[static_cast<unsigned char>(text[i])]) < 16;
             ++i, ++digits) {
            value = value * 16 + digit;
        }
        // The count test comes before the store below, which a ninth group would take past the end
        // of `groups`.
        if (digits == 0 || digits > 4 || count == 8) {
            return false;
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (i == n) {
            break;
        }
        if (text[i] != ':') {
            return false;  // a '.' of an embedded IPv4 address, or anything else
        }
        ++i;
        if (i < n && text[i] == ':') {
            if (gap >= 0) {
                return false;
            }
            gap = count;
            ++i;
        } else if (i == n) {
            return false;  // a single trailing colon
        }
    }
    // Without "::" there must be eight groups; with it at most seven, so that it stands for at
    // least one zero group. "::" alone arrives here with none and gives the zero address.
    if (gap < 0 ? count != 8 : count > 7) {
        return false;
    }
    std::uint16_t full[8] = {};
    // `tail` counts the groups after "::", which move to the end. "2001:db8::1" has count 3 and
    // gap 2, so tail is 1: two groups stay in front, and the 1 lands in full[7].
    const int tail = gap < 0 ? 0 : count - gap;
    for (int k = 0; k < count - tail; ++k) {
        full[k] = groups[k];
    }
    for (int k = 0; k < tail; ++k) {
        full[8 - tail + k] = groups[gap + k];
    }
    address->high = 0;
    address->low = 0;
    for (int k = 0; k < 4; ++k) {
        address->high = (address->high << 16) | full[k];
        address->low = (address->low << 16) | full[4 + k];
    }
    return true;
}

}  // namespace

bool ParseIPv6(std::string_view text, IpAddress* address)
{
    if (ParseHexGroups(text, address)) {
        return true;
    }
    unsigned char bytes[16];
    if (!ParseBytes(text, bytes)) {
        return false;
    }
    *address = AddressFromBytes(bytes);
    return true;
}

std::string FormatAddress6(IpAddress address)
{
    unsigned char bytes[16];
    AddressToBytes(address, bytes);
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its zero byte.
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}
