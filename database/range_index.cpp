/*
 * Flattens ranges that may overlap into sorted segments with one owner each, so that a lookup is a
 * search for the last segment start at or below the address. The constructor sweeps the range
 * boundaries to fill starts_ and owners_ in parallel, then buckets_, which narrows Find's search
 * to the segments that touch one block of 65536 addresses.
 */
#include "range_index.h"

#include <algorithm>
#include <queue>
#include <utility>

RangeIndex::RangeIndex(const RangeList* list)
{
    struct Entry {
        std::uint32_t low;
        // 64 bits wide, since a range up to 0xFFFFFFFF ends at 0x100000000.
        std::uint64_t end;  // one past the last address
        std::uint32_t order;  // position in file order: lower wins
        const CountryRange* range;
    };
    std::vector<Entry> entries;
    // The 0 gives every address a segment start at or below it, even for an empty list; the
    // subtraction of 1 in Find relies on that.
    std::vector<std::uint64_t> points = {0};
    std::uint32_t order = 0;
    for (const CountryRange* range = list->head; range != nullptr; range = range->next, ++order) {
        if (range->low > range->high) {
            continue;  // holds no address
        }
        const std::uint64_t end = std::uint64_t{range->high} + 1;
        entries.push_back({range->low, end, order, range});
        points.push_back(range->low);
        points.push_back(end);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.low < b.low; });
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    // Sweep the segment starts in order, holding the ranges begun so far with
    // the earliest in file order on top; ranges that have ended are dropped
    // when they reach the top.
    auto later = [](const Entry* a, const Entry* b) { return a->order > b->order; };
    std::priority_queue<const Entry*, std::vector<const Entry*>, decltype(later)> active(later);
    std::size_t next = 0;
    for (const std::uint64_t point : points) {
        if (point > 0xFFFFFFFFu) {
            break;
        }
        while (next < entries.size() && entries[next].low <= point) {
            active.push(&entries[next++]);
        }
        while (!active.empty() && active.top()->end <= point) {
            active.pop();
        }
        const CountryRange* owner = active.empty() ? nullptr : active.top()->range;
        // Neighbouring segments of one owner merge: with 10-20 first in the file and 15-30 second,
        // the starts are 0, 10, 21 and 31, and 15 adds none.
        if (owners_.empty() || owners_.back() != owner) {
            starts_.push_back(static_cast<std::uint32_t>(point));
            owners_.push_back(owner);
        }
    }

    // One entry more than there are upper halves, so that Find can read bucket + 1 for the last of
    // them.
    buckets_.resize((1u << 16) + 1);
    std::size_t segment = 0;
    for (std::uint32_t bucket = 0; bucket <= (1u << 16); ++bucket) {
        const std::uint64_t first = std::uint64_t{bucket} << 16;
        while (segment + 1 < starts_.size() && starts_[segment + 1] <= first) {
            ++segment;
        }
        buckets_[bucket] = static_cast<std::uint32_t>(segment);
    }
}

const CountryRange* RangeIndex::Find(std::uint32_t address) const
{
    const std::uint32_t bucket = address >> 16;
    const auto first = starts_.begin() + buckets_[bucket];
    const auto last = starts_.begin() + buckets_[bucket + 1] + 1;
    const auto after = std::upper_bound(first, std::min(last, starts_.end()), address);
    return owners_[static_cast<std::size_t>(after - starts_.begin()) - 1];
}
