#include "lookup.h"

Database6 gDatabase6;

const char* LookupCountryOfAnyFamily(const char* address)
{
    return AnswerAnyAddress(
               address, [](std::uint32_t number) { return FindRange(&gDatabase, number); },
               [](Address6 number) { return FindRange6(gDatabase6, number); })
        .Text();
}
