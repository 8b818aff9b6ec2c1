// A lookup structure for many addresses: built once from a loaded list, it
// answers every address exactly as the first matching record in file order
// would, in a few steps instead of a scan of the whole list.
#pragma once

#include <cstdint>

#include "database/base/segments.h"
#include "database/database.h"
#include "database/text/database6.h"

class RangeIndex {
public:
    explicit RangeIndex(const RangeList* list);

    // The record FindRange would give for `address`, or nullptr.
    const CountryRange* Find(std::uint32_t address) const { return segments_.Find(address); }

    using Segments = SegmentIndex<std::uint32_t, CountryRange>;
    const Segments& Parts() const { return segments_; }

private:
    Segments segments_;
};

// The same for data6.dat's ranges.
class RangeIndex6 {
public:
    explicit RangeIndex6(const Database6& database);
    // The index of another database in place of this one's, in the memory it
    // holds: for the fuzz target, which indexes thousands a second.
    void Rebuild(const Database6& database);

    // The range FindRange6 would give for `address`, or nullptr.
    const Range6* Find(IpAddress address) const { return segments_.Find(address); }

    using Segments = SegmentIndex<IpAddress, Range6>;
    const Segments& Parts() const { return segments_; }

private:
    Segments segments_;
};
