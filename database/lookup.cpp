#include "lookup.h"

const CountryRange* FindRange(const RangeList* list, std::uint32_t address)
{
    for (const CountryRange* range = list->head; range != nullptr; range = range->next) {
        if (range->low <= address && address <= range->high) {
            return range;
        }
    }
    return nullptr;
}

const char* LookupCountry(const char* address)
{
    return AnswerAddress(address, [](std::uint32_t number) { return FindRange(&gDatabase, number); }).Text();
}

Database6 gDatabase6;

const char* LookupCountryOfAnyFamily(const char* address)
{
    return AnswerAnyAddress(
               address, [](std::uint32_t number) { return FindRange(&gDatabase, number); },
               [](Address6 number) { return FindRange6(gDatabase6, number); })
        .Text();
}
