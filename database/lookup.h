// Answering a typed address: which record holds it, and what the user is shown.
#pragma once

#include <cstdint>
#include <type_traits>

#include "address_text.h"
#include "database.h"
#include "database6.h"
#include "reserved.h"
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

// An answer, as a value: what it says, and for Country the range that holds
// the address and its country, copied out of the record that answered.
// Nothing in it points into a record a later lookup refills: the name lives in
// a table that lives as long as the database that answered (a record of the
// loaded text, or the compiled index's table of countries).
// What an answer says beside its kind (with TextFlag's bits, which the
// reading of IPv4 text sets).
enum AnswerFlag : std::uint8_t {
    kReserved = 4,  // NotFound: a special-purpose address (private, shared, documentation...)
    kIPv6Text = 8,  // the text was an IPv6 address, not an IPv4-mapped one
};

struct Answer {
    AnswerKind kind = AnswerKind::Invalid;
    bool ipv6 = false;       // Country: the range is data6.dat's
    std::uint8_t flags = 0;  // TextFlag and AnswerFlag bits
    // Country: the range's first and last address; data.dat's as IPv4-mapped
    // addresses (MappedIPv4).
    Address6 first{};
    Address6 last{};
    char code2[3] = {};
    char code3[4] = {};
    const char* name = "";  // Country: the record's name
    // Country or NotFound, when the run asked for the AS: the address's AS
    // number (0: none) and its name ("" where the data names it not), which
    // lives as long as the AS data.
    std::uint32_t asn = 0;
    const char* asName = "";

    // Country, with `range`'s fields; NotFound when it is null.
    static Answer Of(const CountryRange* range);
    static Answer Of(const Range6* range);
    static Answer Of(const Answer& answer) { return answer; }
    static Answer Of(AnswerKind kind)
    {
        Answer answer;
        answer.kind = kind;
        return answer;
    }

    // What the window shows: the record's name, "LOCAL" or "UNKOWN". The text
    // lives as long as the database.
    const char* Text() const
    {
        switch (kind) {
            case AnswerKind::Country:
                return name;
            case AnswerKind::Local:
                return kLocalAnswer;
            case AnswerKind::NotFound:
            case AnswerKind::Invalid:
                break;
        }
        return kUnknownAnswer;
    }

    // A data.dat range's first and last address numbers.
    std::uint32_t Low() const { return static_cast<std::uint32_t>(first.low); }
    std::uint32_t High() const { return static_cast<std::uint32_t>(last.low); }
};

// The answer for an address number of four numbers of 0 to 255, as typed
// text that reads as those numbers is answered, with the reading's `flags`.
// `find` maps an address number to the first record that holds it (nullptr:
// none), or to its Answer.
template <class Find>
Answer AnswerNumber(std::uint32_t number, const Find& find, std::uint8_t flags = 0)
{
    Answer answer;
    if (IsLocal4(number)) {
        answer.kind = AnswerKind::Local;
    } else if constexpr (std::is_same_v<decltype(find(number)), Answer>) {
        answer = find(number);
    } else {
        answer = Answer::Of(find(number));
    }
    answer.flags |= flags;
    if (answer.kind == AnswerKind::NotFound && IsReserved4(number)) {
        answer.flags |= kReserved;
    }
    return answer;
}

// The answer for typed text. `find` maps an address number to the first record
// that holds it (FindRange over a list, or a RangeIndex; nullptr: none), or to
// its Answer (the compiled index).
template <class Find>
Answer AnswerAddress(const char* text, const Find& find)
{
    std::uint32_t number = 0;
    std::uint8_t flags = 0;
    switch (ParseAddress(text, &number, &flags)) {
        case AddressKind::Local: {
            Answer answer = Answer::Of(AnswerKind::Local);
            answer.flags = flags;
            return answer;
        }
        case AddressKind::Invalid:
            return Answer::Of(AnswerKind::Invalid);
        case AddressKind::Address:
            break;
    }
    return AnswerNumber(number, find, flags);
}

// The answer for an IPv6 address that is not IPv4-mapped: ::1, fc00::/7 and
// fe80::/10 LOCAL, any other from `find6`.
template <class Find6>
Answer AnswerAddress6(const Address6& address, const Find6& find6)
{
    Answer answer = IsLocal6(address) ? Answer::Of(AnswerKind::Local) : Answer::Of(find6(address));
    answer.flags |= kIPv6Text;
    if (answer.kind == AnswerKind::NotFound && IsReserved6(address)) {
        answer.flags |= kReserved;
    }
    return answer;
}

// The answer for typed text of either family. Text the IPv4 reading takes as
// an address (or as LOCAL) is answered exactly as AnswerAddress does, so no
// IPv4 answer changes. Otherwise IPv6 text: an IPv4-mapped address as its IPv4
// address, ::1, fc00::/7 and fe80::/10 as LOCAL, any other address from
// `find6`, which maps it to the first data6.dat record that holds it, or to
// its Answer.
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
            return AnswerAddress6(address, find6);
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
