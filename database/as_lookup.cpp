#include "as_lookup.h"

Result<std::unique_ptr<AsLookup>> AsLookup::Open(const std::string& path)
{
    Result<AsData> data = LoadAsData(path);
    if (!data) {
        return Failure{data.Message()};
    }
    return std::unique_ptr<AsLookup>(new AsLookup(std::move(*data)));
}

const char* AsLookup::NameOf(std::uint32_t asn) const
{
    // The names are std::strings of the data, so each ends in a zero byte.
    const std::string_view name = data_.NameOf(asn);
    return name.empty() ? "" : name.data();
}

AsAnswer AsLookup::Find(std::uint32_t address) const
{
    const AsRange<std::uint32_t>* range = data_.Find(address);
    if (range == nullptr) {
        return {};
    }
    return {range->asn, NameOf(range->asn), {0, range->first}, {0, range->last}};
}

AsAnswer AsLookup::Find6(Address6 address) const
{
    const AsRange<Address6>* range = data_.Find6(address);
    if (range == nullptr) {
        return {};
    }
    return {range->asn, NameOf(range->asn), range->first, range->last};
}
