// A lookup structure for many addresses: built once from a loaded list, it
// answers every address exactly as the first matching record in file order
// would, in a few steps instead of a scan of the whole list.
#pragma once

#include <cstdint>

#include "database.h"
#include "database6.h"
#include "lookup.h"
#include "segments.h"

class RangeIndex {
public:
    explicit RangeIndex(const RangeList* list);

    // The record FindRange would give for `address`, or nullptr.
    const CountryRange* Find(std::uint32_t address) const { return segments_.Find(address); }

    struct Traits {
        static constexpr std::uint32_t kZero = 0;
        static constexpr std::uint32_t kTop = 0xFFFFFFFFu;
        static std::uint32_t Next(std::uint32_t address) { return address + 1; }
        static std::uint32_t Bucket(std::uint32_t address) { return address >> 16; }
        static std::uint32_t BucketStart(std::uint32_t bucket) { return bucket << 16; }
    };
    using Segments = SegmentIndex<std::uint32_t, CountryRange, Traits>;
    const Segments& Parts() const { return segments_; }

private:
    Segments segments_;
};

// The same for data6.dat's ranges.
class RangeIndex6 {
public:
    explicit RangeIndex6(const Database6& database);

    // The range FindRange6 would give for `address`, or nullptr.
    const Range6* Find(Address6 address) const { return segments_.Find(address); }

    struct Traits {
        static constexpr Address6 kZero = kFirstAddress6;
        static constexpr Address6 kTop = kLastAddress6;
        static Address6 Next(Address6 address) { return ::Next(address); }
        static std::uint32_t Bucket(Address6 address)
        {
            return static_cast<std::uint32_t>(address.high >> 48);
        }
        static Address6 BucketStart(std::uint32_t bucket) { return {std::uint64_t{bucket} << 48, 0}; }
    };
    using Segments = SegmentIndex<Address6, Range6, Traits>;
    const Segments& Parts() const { return segments_; }

private:
    Segments segments_;
};
