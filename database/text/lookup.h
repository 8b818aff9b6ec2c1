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
// record's range and country; NotFound when it is null. An Answer stands for
// itself, so that a lookup may give either.
Answer AnswerOf(const CountryRange* range);
Answer AnswerOf(const Range6* range);
inline Answer AnswerOf(const Answer& answer) { return answer; }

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
        answer = AnswerOf(find(number));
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
Answer AnswerAddress6(const IpAddress& address, const Find6& find6)
{
    Answer answer = IsLocal6(address) ? Answer::Of(AnswerKind::Local) : AnswerOf(find6(address));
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
    IpAddress address{};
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
