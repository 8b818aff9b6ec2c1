// Answering a typed address: which record holds it, and what the user is shown.
#pragma once

#include <cstdint>

#include "database.h"
#include "database6.h"
#include "text_conversion.h"

// The two fixed answers. Their spelling, "UNKOWN" included, is kept on
// purpose: saved outputs and scripts compare against these exact texts.
inline constexpr char kLocalAnswer[] = "LOCAL";
inline constexpr char kUnknownAnswer[] = "UNKOWN";

enum class AnswerKind {
    Country,   // a record holds the address
    Local,     // the first number is 127 or 10
    NotFound,  // a valid address that no record holds
    Invalid,   // text that is not an address
};

struct Answer {
    AnswerKind kind;
    const CountryRange* range;       // the data.dat record that holds the address, for Country
    const Range6* range6 = nullptr;  // or the data6.dat record that holds it

    // What the window shows: the record's name, "LOCAL" or "UNKOWN". The text
    // lives as long as the record's list.
    const char* Text() const
    {
        switch (kind) {
            case AnswerKind::Country:
                return range != nullptr ? range->name : range6->name.c_str();
            case AnswerKind::Local:
                return kLocalAnswer;
            case AnswerKind::NotFound:
            case AnswerKind::Invalid:
                break;
        }
        return kUnknownAnswer;
    }

    // The record's two- and three-letter codes, for Country.
    const char* Code2() const { return range != nullptr ? range->code2 : range6->code2; }
    const char* Code3() const { return range != nullptr ? range->code3 : range6->code3; }

    // A country or "LOCAL": the address got an answer other than "UNKOWN".
    bool Found() const { return kind == AnswerKind::Country || kind == AnswerKind::Local; }
};

// The answer for an address number of four numbers of 0 to 255, as typed
// text that reads as those numbers is answered. `find` maps an address number
// to the first record that holds it, or nullptr.
template <class Find>
Answer AnswerNumber(std::uint32_t number, const Find& find)
{
    if (IsLocal4(number)) {
        return {AnswerKind::Local, nullptr};
    }
    const CountryRange* range = find(number);
    return {range != nullptr ? AnswerKind::Country : AnswerKind::NotFound, range};
}

// The answer for typed text. `find` maps an address number to the first record
// that holds it (FindRange over a list, or a RangeIndex), or nullptr.
template <class Find>
Answer AnswerAddress(const char* text, const Find& find)
{
    std::uint32_t number = 0;
    switch (ParseAddress(text, &number)) {
        case AddressKind::Local:
            return {AnswerKind::Local, nullptr};
        case AddressKind::Invalid:
            return {AnswerKind::Invalid, nullptr};
        case AddressKind::Address:
            break;
    }
    return AnswerNumber(number, find);
}

// The answer for typed text of either family. Text the IPv4 reading takes as
// an address (or as LOCAL) is answered exactly as AnswerAddress does, so no
// IPv4 answer changes. Otherwise IPv6 text: an IPv4-mapped address as its IPv4
// address, ::1, fc00::/7 and fe80::/10 as LOCAL, any other address from
// `find6`, which maps it to the first data6.dat record that holds it.
template <class Find, class Find6>
Answer AnswerAnyAddress(const char* text, const Find& find, const Find6& find6)
{
    const Answer answer = AnswerAddress(text, find);
    if (answer.kind != AnswerKind::Invalid) {
        return answer;
    }
    Address6 address{};
    char ipv4[16];
    switch (ParseAddress6(text, &address, ipv4)) {
        case Text6Kind::MappedIPv4:
            return AnswerAddress(ipv4, find);
        case Text6Kind::Address:
            if (IsLocal6(address)) {
                return {AnswerKind::Local, nullptr};
            }
            if (const Range6* range = find6(address)) {
                return {AnswerKind::Country, nullptr, range};
            }
            return {AnswerKind::NotFound, nullptr};
        case Text6Kind::Invalid:
            break;
    }
    return answer;
}

// The window's IPv6 database, loaded beside gDatabase when data6.dat exists.
extern Database6 gDatabase6;

// LookupCountry for text of either family: IPv4 text exactly as LookupCountry
// answers it, IPv6 text from gDatabase6.
const char* LookupCountryOfAnyFamily(const char* address);
