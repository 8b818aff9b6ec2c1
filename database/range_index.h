// A lookup structure for many addresses: built once from a loaded list, it
// answers every address exactly as the first matching record in file order
// would, in a few steps instead of a scan of the whole list.
#pragma once

#include "database.h"
#include "lookup.h"

#include <cstdint>
#include <vector>

class RangeIndex {
public:
    explicit RangeIndex(const RangeList* list);

    // The record FindRange would give for `address`, or nullptr.
    const CountryRange* Find(std::uint32_t address) const;

    // The answer LookupCountry would give for `text` over the same list.
    Answer Lookup(const char* text) const
    {
        return AnswerAddress(text, [this](std::uint32_t address) { return Find(address); });
    }

private:
    // Segment k covers starts_[k] up to starts_[k + 1] - 1 (the last one up
    // to the top address) and is answered by owners_[k], or by no record.
    std::vector<std::uint32_t> starts_;
    std::vector<const CountryRange*> owners_;
    // For each value of an address's top 16 bits, the first segment that may
    // hold it; the search then runs over a handful of segments only.
    std::vector<std::uint32_t> buckets_;
};
