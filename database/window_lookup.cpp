/*
 * Answers typed text from two global databases, the IPv4 one and the IPv6 one held here. Until a
 * load fills the latter, it holds no range.
 */
#include "database/window_lookup.h"

#include "database/text/lookup.h"

namespace {

// The window's IPv6 ranges, loaded beside gDatabase when data6.dat exists.
Database6 gDatabase6;

}  // namespace

std::string LoadWindowDatabase6(const char* path)
{
    if (!LoadDatabase6(path, &gDatabase6)) {
        // Also clears the rejected count, so the note below is empty after a failed load.
        gDatabase6 = Database6();
    }
    return RejectedLinesNote(path, gDatabase6);
}

const char* LookupCountryOfAnyFamily(const char* address)
{
    return AnswerAnyAddress(
               address, [](std::uint32_t number) { return FindRange(&gDatabase, number); },
               [](IpAddress number) { return FindRange6(gDatabase6, number); })
        .Text();
}
