// A lookup structure for many addresses: built once from a loaded list, it
// answers every address exactly as the first matching record in file order
// would, in a few steps instead of a scan of the whole list.
#pragma once

#include "database.h"

#include <cstdint>
#include <vector>

class RangeIndex {
public:
    explicit RangeIndex(const RangeList* list);

    // The record FindRange would give for `address`, or nullptr.
    const CountryRange* Find(std::uint32_t address) const;

private:
    // Segment k covers starts_[k] up to starts_[k + 1] - 1 (the last one up
    // to the top address) and is answered by owners_[k], or by no record.
    std::vector<std::uint32_t> starts_;
    std::vector<const CountryRange*> owners_;
    // For each value of an address's top 16 bits, the first segment that may
    // hold it; the search then runs over a handful of segments only.
    std::vector<std::uint32_t> buckets_;
};
