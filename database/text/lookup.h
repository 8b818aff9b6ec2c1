// Answering a typed address: which record holds it, and what the user is shown.
#pragma once

#include <cstdint>
#include <type_traits>

#include "database/base/address_blocks.h"
#include "database/base/answer.h"
#include "database/base/typed_address.h"
#include "database/database.h"
#include "database/text/database6.h"

// The answer of the record that holds an address: Country, with the
// record's range and country; NotFound when it is null.
Answer AnswerOf(const CountryRange* range);
Answer AnswerOf(const Range6* range);

// What a lookup `find` gives for `address` as an Answer: the answer of the
// record it finds, or the Answer it gives itself.
template <class Find, class Address>
Answer FoundAnswer(const Find& find, const Address& address)
{
    if constexpr (std::is_same_v<decltype(find(address)), Answer>) {
        return find(address);
    } else {
        return AnswerOf(find(address));
    }
}

// The answer for an address number of four numbers of 0 to 255, as typed
// text that reads as those numbers is answered, with the reading's `flags`.
// `find` maps an address number to the first record that holds it (nullptr:
// none), or to its Answer.
template <class Find>
Answer AnswerNumber(std::uint32_t number, const Find& find, std::uint8_t flags = 0)
{
    Answer answer = IsLocal4(number) ? Answer::Of(AnswerKind::Local) : FoundAnswer(find, number);
    answer.flags |= flags;
    if (answer.kind == AnswerKind::NotFound && IsReserved4(number)) {
        answer.flags |= kReserved;
    }
    return answer;
}

// The answer for an IPv6 address that is not IPv4-mapped: ::1, fc00::/7 and
// fe80::/10 LOCAL, any other from `find6`.
template <class Find6>
Answer AnswerAddress6(const IpAddress& address, const Find6& find6)
{
    Answer answer = IsLocal6(address) ? Answer::Of(AnswerKind::Local) : FoundAnswer(find6, address);
    answer.flags |= kIPv6Text;
    if (answer.kind == AnswerKind::NotFound && IsReserved6(address)) {
        answer.flags |= kReserved;
    }
    return answer;
}

// The answer for an address of either family read from typed text
// (ReadTypedAddress), with the reading's `flags`: IPv4 by `find`, which maps an
// address number to the first record that holds it (FindRange over a list, or
// a RangeIndex; nullptr: none) or to its Answer (the compiled index); IPv6 by
// `find6`, which does the same for an IPv6 address.
template <class Find, class Find6>
Answer AnswerOfAddress(const IpAddress& address, const Find& find, const Find6& find6, std::uint8_t flags = 0)
{
    return IsIPv4(address) ? AnswerNumber(IPv4Number(address), find, flags) : AnswerAddress6(address, find6);
}

// The answer for typed text of either family, as the window gives it: text
// the IPv4 reading takes as an address (or as LOCAL) exactly as before IPv6
// was read, so no IPv4 answer changes; an IPv4-mapped address as its IPv4
// address; other IPv6 text from `find6` (see AnswerOfAddress).
template <class Find, class Find6>
Answer AnswerAnyAddress(const char* text, const Find& find, const Find6& find6)
{
    const TypedAddress typed = ReadTypedAddress(text);
    switch (typed.kind) {
        case AddressKind::Local: {
            Answer answer = Answer::Of(AnswerKind::Local);
            answer.flags = typed.flags;
            return answer;
        }
        case AddressKind::Invalid:
            return Answer::Of(AnswerKind::Invalid);
        case AddressKind::Address:
            break;
    }
    return AnswerOfAddress(typed.address, find, find6, typed.flags);
}
