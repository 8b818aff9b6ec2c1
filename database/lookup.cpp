/*
 * Turns the record a lookup found into an Answer, and answers one typed address of either family
 * from gDatabase and gDatabase6. Both conversions map a null record to NotFound, so a finder's
 * result can be passed on unchecked.
 */
#include "lookup.h"

#include <cstring>

Database6 gDatabase6;

Answer Answer::Of(const CountryRange* range)
{
    if (range == nullptr) {
        return Of(AnswerKind::NotFound);
    }
    Answer answer = Of(AnswerKind::Country);
    answer.first = MappedIPv4(range->low);
    answer.last = MappedIPv4(range->high);
    std::memcpy(answer.code2, range->code2, sizeof answer.code2);
    std::memcpy(answer.code3, range->code3, sizeof answer.code3);
    answer.name = range->name;
    return answer;
}

Answer Answer::Of(const Range6* range)
{
    if (range == nullptr) {
        return Of(AnswerKind::NotFound);
    }
    Answer answer = Of(AnswerKind::Country);
    answer.ipv6 = true;
    answer.first = range->first;
    answer.last = range->last;
    std::memcpy(answer.code2, range->code2, sizeof answer.code2);
    std::memcpy(answer.code3, range->code3, sizeof answer.code3);
    // Borrowed from the record's string: the answer's name dangles once that record is destroyed
    // or its name changed.
    answer.name = range->name.c_str();
    return answer;
}

const char* LookupCountryOfAnyFamily(const char* address)
{
    return AnswerAnyAddress(
               address, [](std::uint32_t number) { return FindRange(&gDatabase, number); },
               [](Address6 number) { return FindRange6(gDatabase6, number); })
        .Text();
}
