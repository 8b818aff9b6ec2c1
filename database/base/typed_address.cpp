#include "database/base/typed_address.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "database/base/address_blocks.h"

namespace {

// The value of a decimal digit, or a number above 9 for any other character.
constexpr unsigned DigitValue(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

// "%d" without undefined behaviour: a value too large for the address is held
// at a ceiling instead of overflowing.
bool ScanInt(const char*& text, std::int64_t* value)
{
    constexpr std::int64_t kCeiling = 1'000'000'000;
    const char* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (DigitValue(*p) > 9) {
        return false;
    }
    std::int64_t number = 0;
    for (unsigned digit = 0; (digit = DigitValue(*p)) <= 9; ++p) {
        if (number < kCeiling) {
            number = number * 10 + digit;
        }
    }
    *value = negative ? -number : number;
    text = p;
    return true;
}

// kTrailingText when more than white space follows `end`.
std::uint8_t TrailingText(const char* end)
{
    while (IsSpace(*end)) {
        ++end;
    }
    return *end != '\0' ? kTrailingText : 0;
}

// The common form, four numbers of one to three digits with a dot between
// and no digit after: the numbers as the full reading gives them, or false
// for any other text, which the full reading then takes.
bool ReadPlainAddress(const char* text, std::uint32_t parts[4], std::uint8_t* flags)
{
    const char* p = text;
    std::uint8_t seen = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') {
            return false;
        }
        if (*p == '0' && DigitValue(p[1]) <= 9) {
            seen |= kLeadingZeros;
        }
        std::uint32_t value = 0;
        int digits = 0;
        for (unsigned digit; digits < 4 && (digit = DigitValue(*p)) <= 9; ++p, ++digits) {
            value = value * 10 + digit;
        }
        if (digits == 0 || digits > 3) {
            return false;
        }
        parts[part] = value;
    }
    *flags = seen | TrailingText(p);
    return true;
}

// The flags of text the full reading took, `end` where it stopped.
std::uint8_t ScannedFlags(const char* text, const char* end)
{
    std::uint8_t flags = TrailingText(end);
    for (const char* p = text; p + 1 < end; ++p) {
        if (*p == '0' && DigitValue(p[1]) <= 9 && (p == text || DigitValue(p[-1]) > 9)) {
            flags |= kLeadingZeros;
        }
    }
    return flags;
}

}  // namespace

AddressKind ParseAddress(const char* text, std::uint32_t* address, std::uint8_t* flags)
{
    if (text == nullptr) {
        return AddressKind::Invalid;
    }
    std::uint8_t seen = 0;
    if (flags == nullptr) {
        flags = &seen;
    }
    if (std::uint32_t plain[4]; ReadPlainAddress(text, plain, flags)) {
        if (plain[0] == 127 || plain[0] == 10) {
            return AddressKind::Local;
        }
        if ((plain[0] | plain[1] | plain[2] | plain[3]) > 255) {
            return AddressKind::Invalid;
        }
        *address = plain[0] << 24 | plain[1] << 16 | plain[2] << 8 | plain[3];
        return AddressKind::Address;
    }
    std::int64_t parts[4] = {};
    int converted = 0;
    const char* p = text;
    while (converted < 4) {
        if (converted > 0) {
            if (*p != '.') {
                break;
            }
            ++p;
        }
        if (!ScanInt(p, &parts[converted])) {
            break;
        }
        ++converted;
    }
    *flags = converted == 4 ? ScannedFlags(text, p)
                            : ScannedFlags(text, text + std::strlen(text)) & ~kTrailingText;
    if (converted >= 1 && (parts[0] == 127 || parts[0] == 10)) {
        return AddressKind::Local;
    }
    if (converted < 4) {
        return AddressKind::Invalid;
    }
    std::uint32_t number = 0;
    for (const std::int64_t part : parts) {
        if (part < 0 || part > 255) {
            return AddressKind::Invalid;
        }
        number = (number << 8) | static_cast<std::uint32_t>(part);
    }
    *address = number;
    return AddressKind::Address;
}

namespace {

// Typed IPv6 text: white space around it, a pair of brackets, a zone after
// '%' (ignored), and an address inet_pton takes.
bool ReadIPv6Text(const char* text, IpAddress* address)
{
    std::string_view view(text);
    while (!view.empty() && IsSpace(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && IsSpace(view.back())) {
        view.remove_suffix(1);
    }
    if (!view.empty() && view.front() == '[') {
        if (view.size() < 2 || view.back() != ']') {
            return false;
        }
        view = view.substr(1, view.size() - 2);
    }
    if (const std::size_t percent = view.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = view.substr(percent + 1);
        if (zone.empty() ||
            std::any_of(zone.begin(), zone.end(), [](char c) { return IsSpace(c) || c == '%'; })) {
            return false;
        }
        view = view.substr(0, percent);
    }
    return ParseIPv6(view, address);
}

}  // namespace

TypedAddress ReadTypedIPv6(const char* text)
{
    TypedAddress typed;
    if (text == nullptr || !ReadIPv6Text(text, &typed.address)) {
        return typed;
    }
    typed.kind = IsIPv4(typed.address) && IsLocal4(IPv4Number(typed.address)) ? AddressKind::Local
                                                                              : AddressKind::Address;
    return typed;
}
