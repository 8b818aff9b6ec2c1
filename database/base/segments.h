// The lookup structure behind both range indexes: the address space cut into
// disjoint segments, each owned by the earliest record in file order that
// holds it, found through a table of the top 16 address bits and a short
// binary search. It answers every address exactly as a scan of the records in
// file order would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "database/base/address.h"

// One record's range, in file order. A span whose first address is above its
// last holds no address.
template <class Address, class Record>
struct Span {
    Address first;
    Address last;
    const Record* record;
};

// Cuts the address space into the segments of `spans` (file order): fills
// the empty `starts` with each segment's first address, in order, and
// `owners` with the earliest record in file order that holds it (or
// nullptr), a new segment wherever the owner changes.
template <class Address, class Record>
void SweepSegments(const std::vector<Span<Address, Record>>& spans, std::vector<Address>* starts,
                   std::vector<const Record*>* owners)
{
    using Family = AddressFamily<Address>;
    struct Entry {
        Address first;
        Address last;
        std::size_t order;  // position in file order: lower wins
        const Record* record;
    };
    std::vector<Entry> entries;
    entries.reserve(spans.size());
    std::vector<Address> points;
    points.reserve(2 * spans.size() + 1);
    points.push_back(Family::kZero);
    for (std::size_t order = 0; order < spans.size(); ++order) {
        const Span<Address, Record>& span = spans[order];
        if (span.last < span.first) {
            continue;
        }
        entries.push_back({span.first, span.last, order, span.record});
        points.push_back(span.first);
        if (span.last != Family::kTop) {
            points.push_back(Family::Next(span.last));
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    // Sweep the segment starts in order, holding the ranges begun so far
    // with the earliest in file order on top; ranges that have ended are
    // dropped when they reach the top.
    auto later = [](const Entry* a, const Entry* b) { return a->order > b->order; };
    std::priority_queue<const Entry*, std::vector<const Entry*>, decltype(later)> active(later);
    std::size_t next = 0;
    for (const Address& point : points) {
        while (next < entries.size() && !(point < entries[next].first)) {
            active.push(&entries[next++]);
        }
        while (!active.empty() && active.top()->last < point) {
            active.pop();
        }
        const Record* owner = active.empty() ? nullptr : active.top()->record;
        if (owners->empty() || owners->back() != owner) {
            starts->push_back(point);
            owners->push_back(owner);
        }
    }
}

// Over the addresses of one family (see address.h).
template <class Address, class Record>
class SegmentIndex {
    using Family = AddressFamily<Address>;

public:
    // `spans` in file order.
    explicit SegmentIndex(const std::vector<Span<Address, Record>>& spans) { Build(spans); }

    // Builds the index of other spans in place of this one's, in the memory
    // it already holds.
    void Rebuild(const std::vector<Span<Address, Record>>& spans)
    {
        starts_.clear();
        owners_.clear();
        buckets_.clear();
        Build(spans);
    }

    // The earliest record in file order that holds `address`, or nullptr.
    const Record* Find(const Address& address) const
    {
        const std::uint32_t bucket = Family::Bucket(address);
        const auto first = starts_.begin() + buckets_[bucket];
        const auto last = starts_.begin() + buckets_[bucket + 1] + 1;
        const auto after = std::upper_bound(first, std::min(last, starts_.end()), address);
        return owners_[static_cast<std::size_t>(after - starts_.begin()) - 1];
    }

    // The addresses first..last (first <= last) in parts, in order, each
    // with the earliest record that holds it (nullptr: none): what Find
    // answers for every address of the part.
    std::vector<Span<Address, Record>> Cover(const Address& first, const Address& last) const
    {
        std::vector<Span<Address, Record>> parts;
        auto k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), first) -
                                          starts_.begin()) -
                 1;
        for (Address from = first;; ++k) {
            const bool lastSegment = k + 1 == starts_.size();
            const Address end = lastSegment ? Family::kTop : Family::Previous(starts_[k + 1]);
            const Address to = end < last ? end : last;
            parts.push_back({from, to, owners_[k]});
            if (!(to < last)) {
                return parts;
            }
            from = Family::Next(to);
        }
    }

    // The parts, for writing them out: segment starts, their owners (or
    // nullptr), and the kBuckets + 1 bucket entries.
    const std::vector<Address>& Starts() const { return starts_; }
    const std::vector<const Record*>& Owners() const { return owners_; }
    const std::vector<std::uint32_t>& Buckets() const { return buckets_; }

private:
    // The segments of `spans` (file order), their owners and the buckets.
    void Build(const std::vector<Span<Address, Record>>& spans)
    {
        SweepSegments(spans, &starts_, &owners_);
        FillBuckets();
    }

    // Each bucket gets the last segment that starts at or before the
    // bucket's first address, segment by segment: the buckets from the one
    // after segment k - 1's start up to segment k's start are k - 1's.
    void FillBuckets()
    {
        buckets_.reserve(kBuckets + 1);
        for (std::size_t k = 1; k < starts_.size(); ++k) {
            const std::uint32_t bucket = Family::Bucket(starts_[k]);
            // The first bucket that does not start before segment k.
            const std::uint32_t end = starts_[k] == Family::BucketStart(bucket) ? bucket : bucket + 1;
            if (end > buckets_.size()) {
                buckets_.resize(end, static_cast<std::uint32_t>(k - 1));
            }
        }
        buckets_.resize(kBuckets + 1, static_cast<std::uint32_t>(starts_.size() - 1));
    }

    // Segment k covers starts_[k] up to the address before starts_[k + 1]
    // (the last one up to kTop) and is answered by owners_[k], or by none.
    std::vector<Address> starts_;
    std::vector<const Record*> owners_;
    // For each value of an address's top 16 bits, the segment that holds the
    // lowest address with those bits; the search runs from there to the
    // segment of the next bucket.
    std::vector<std::uint32_t> buckets_;
};
