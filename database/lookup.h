// Answering a typed address: which record holds it, and what the user is shown.
#pragma once

#include "database.h"
#include "format.h"

#include <cstdint>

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
    const CountryRange* range;  // the record that holds the address, for Country

    // What the window shows: the record's name, "LOCAL" or "UNKOWN". The text
    // lives as long as the record's list.
    const char* Text() const
    {
        switch (kind) {
        case AnswerKind::Country:
            return range->name;
        case AnswerKind::Local:
            return kLocalAnswer;
        case AnswerKind::NotFound:
        case AnswerKind::Invalid:
            break;
        }
        return kUnknownAnswer;
    }

    // A country or "LOCAL": the address got an answer other than "UNKOWN".
    bool Found() const { return kind == AnswerKind::Country || kind == AnswerKind::Local; }
};

// The first record of `list`, in file order, whose range holds `address`, or
// nullptr.
const CountryRange* FindRange(const RangeList* list, std::uint32_t address);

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
    const CountryRange* range = find(number);
    return {range != nullptr ? AnswerKind::Country : AnswerKind::NotFound, range};
}
