/*
 * Turns the record a lookup found into an Answer, with a null record becoming NotFound. The two
 * overloads fill the same fields, so later code handles both families alike.
 */
#include "database/text/lookup.h"

#include <cstring>

Answer AnswerOf(const CountryRange* range)
{
    if (range == nullptr) {
        return Answer::Of(AnswerKind::NotFound);
    }
    Answer answer = Answer::Of(AnswerKind::Country);
    // The 32-bit ends are mapped into the address type that the IPv6 overload stores directly.
    answer.first = MappedIPv4(range->low);
    answer.last = MappedIPv4(range->high);
    std::memcpy(answer.code2, range->code2, sizeof answer.code2);
    std::memcpy(answer.code3, range->code3, sizeof answer.code3);
    answer.name = range->name;
    return answer;
}

Answer AnswerOf(const Range6* range)
{
    if (range == nullptr) {
        return Answer::Of(AnswerKind::NotFound);
    }
    Answer answer = Answer::Of(AnswerKind::Country);
    answer.first = range->first;
    answer.last = range->last;
    std::memcpy(answer.code2, range->code2, sizeof answer.code2);
    std::memcpy(answer.code3, range->code3, sizeof answer.code3);
    answer.name = range->name.c_str();
    return answer;
}
