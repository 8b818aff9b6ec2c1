#include "database.h"
#include "format.h"

const char* LookupCountry(const char* address)
{
    std::uint32_t number = 0;
    switch (ParseAddress(address, &number)) {
    case AddressKind::Local:
        return "LOCAL";
    case AddressKind::Invalid:
        return "UNKOWN";
    case AddressKind::Address:
        break;
    }
    const CountryRange* range = FindRange(&gDatabase, number);
    return range != nullptr ? range->name : "UNKOWN";
}
