/*
 * Flattens loaded records into spans of first address, last address and record pointer, kept in
 * list order, and builds the segment indexes from them.
 */
#include "database/text/range_index.h"

namespace {

std::vector<Span<std::uint32_t, CountryRange>> Spans(const RangeList* list)
{
    std::vector<Span<std::uint32_t, CountryRange>> spans;
    // The count sizes the memory; the walk itself ends at the null link.
    spans.reserve(static_cast<std::size_t>(list->count));
    for (const CountryRange* range = list->head; range != nullptr; range = range->next) {
        spans.push_back({range->low, range->high, range});
    }
    return spans;
}

std::vector<Span<IpAddress, Range6>> Spans(const Database6& database)
{
    std::vector<Span<IpAddress, Range6>> spans;
    spans.reserve(database.ranges.size());
    for (const Range6& range : database.ranges) {
        // Points at the vector's own element, so changing `ranges` calls for a Rebuild before the
        // next Find.
        spans.push_back({range.first, range.last, &range});
    }
    return spans;
}

}  // namespace

RangeIndex::RangeIndex(const RangeList* list) : segments_(Spans(list)) {}

RangeIndex6::RangeIndex6(const Database6& database) : segments_(Spans(database)) {}

void RangeIndex6::Rebuild(const Database6& database) { segments_.Rebuild(Spans(database)); }
