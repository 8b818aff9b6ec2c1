// What a lookup gives back, as values: the answer for an address (its kind,
// the range and country that hold it, its AS) and the AS alone. Nothing in
// them points into a record a later lookup refills.
#pragma once

#include <cstdint>

#include "database/base/address.h"
#include "database/base/address_range.h"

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

// What an answer says beside its kind (with TextFlag's bits, which the
// reading of IPv4 text sets).
enum AnswerFlag : std::uint8_t {
    kReserved = 4,  // NotFound: a special-purpose address (private, shared, documentation...)
    kIPv6Text = 8,  // the text was an IPv6 address, not an IPv4-mapped one
};

// An answer, as a value: what it says, and for Country the range that holds
// the address and its country, copied out of the record that answered.
// Nothing in it points into a record a later lookup refills: the name lives in
// a table that lives as long as the database that answered (a record of the
// loaded text, or the compiled index's table of countries).
struct Answer {
    AnswerKind kind = AnswerKind::Invalid;
    std::uint8_t flags = 0;  // TextFlag and AnswerFlag bits
    // Country: the range's first and last address, data.dat's as IPv4-mapped
    // addresses.
    IpAddress first{};
    IpAddress last{};
    char code2[3] = {};
    char code3[4] = {};
    const char* name = "";  // Country: the record's name
    // Country or NotFound, when the run asked for the AS: the address's AS
    // number (0: none) and its name ("" where the data names it not), which
    // lives as long as the AS data.
    std::uint32_t asn = 0;
    const char* asName = "";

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

    // Country: the range that holds the address, of IPv4 (data.dat's) or IPv6.
    AddressRange Range() const { return {first, last}; }
};

// An address's AS: its number (0: none) and name ("" where the data names it
// not), and the range of the AS that holds the address.
struct AsAnswer {
    std::uint32_t asn = 0;
    const char* name = "";
    IpAddress first{};
    IpAddress last{};
};

// A part of a network and what every address of it answers.
struct NetworkPart {
    IpAddress first;
    IpAddress last;
    Answer answer;
};
