// Any bytes as typed text: the lookup must answer "LOCAL", "UNKOWN" or the
// name of the first record, in file order, that holds the address, exactly as
// an independent reading of the text says.
#include <cstring>

#include "database/database.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/reference.h"

namespace {

// Overlapping, nested, inverted and edge ranges.
const char kDatabase[] =
    "0;2147483647;LO;LOW;Lower half\n"
    "16777216;16777471;AU;AUS;Australia\n"
    "134744072;134744072;US;USA;Shadowed by the lower half\n"
    "2147483648;4294967295;HI;HIG;Upper half\n"
    "2164260864;2181038079;NE;NES;Shadowed by the upper half\n"
    "3000000000;2000000000;IN;INV;Inverted\n"
    "4294967295;4294967295;TO;TOP;Top\n";

void LoadOnce()
{
    static MemoryFile file;
    static const bool loaded = LoadDatabase(file.Write(kDatabase)) == 7;
    FUZZ_CHECK(loaded, "the fixture database did not load");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    LoadOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);  // a zero byte ends the text
    const char* answer = LookupCountry(text.c_str());

    const std::optional<reference::Address> address = reference::ParseAddress(text.c_str());
    const char* expected = "UNKOWN";
    const CountryRange* holder = nullptr;
    if (address && address->local) {
        expected = "LOCAL";
    } else if (address) {
        for (const CountryRange* range = gDatabase.head; range != nullptr && holder == nullptr;
             range = range->next) {
            if (range->low <= address->number && address->number <= range->high) {
                holder = range;
            }
        }
    }
    if (holder != nullptr) {
        FUZZ_CHECK(answer == holder->name, "answered \"%s\" instead of \"%s\"", answer, holder->name);
    } else {
        FUZZ_CHECK(std::strcmp(answer, expected) == 0, "answered \"%s\" instead of \"%s\"", answer, expected);
    }
    return 0;
}
