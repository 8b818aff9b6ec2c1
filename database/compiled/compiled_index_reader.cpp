/*
 * Turns the stored answer of an address's segment into an Answer, on top of CompiledIndexBlocks,
 * which supplies checked bytes or null. Opening must first pass ReadCountries, which verifies the
 * country table and fills countries_; a lookup then loads one fixed-size record, uses its country
 * number as an index into countries_ and adds the range's ends. Both address families run through
 * the one FindIn, and CountryFamily holds what differs between them. Damage found during a lookup
 * comes back as nothing, which is distinct from NotFound.
 */
#include "database/compiled/compiled_index_reader.h"

#include <cstring>

using namespace compiled_index_format;

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::Open(const std::string& path,
                                                                       const FileIdentity& data,
                                                                       const FileIdentity& data6,
                                                                       IndexUse use)
{
    return Opened(CompiledIndexBlocks::Open(path, IndexKind::Countries, data, data6, use));
}

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::OpenBytes(std::string_view bytes,
                                                                            const FileIdentity& data,
                                                                            const FileIdentity& data6)
{
    return Opened(CompiledIndexBlocks::OpenBytes(bytes, IndexKind::Countries, data, data6));
}

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::Opened(
    Result<std::unique_ptr<CompiledIndexBlocks>> blocks)
{
    if (!blocks) {
        return blocks.Why();
    }
    std::unique_ptr<CompiledIndexReader> reader(new CompiledIndexReader(std::move(*blocks)));
    // No reader leaves here before its table has passed, so FindIn can rely on countries_ and
    // countryCount_.
    if (!reader->ReadCountries()) {
        return Failure{"damaged"};
    }
    return reader;
}

bool CompiledIndexReader::ReadCountries()
{
    const IndexLayout& layout = blocks_->Layout();
    const unsigned char* table = blocks_->Checked(layout.table, layout.tableCount * sizeof(IndexCountry));
    const unsigned char* names = blocks_->Checked(layout.names, layout.namesSize);
    if (table == nullptr || names == nullptr) {
        return false;
    }
    countries_ = std::make_unique<CountryLine[]>((layout.tableCount + 3) / 4);
    for (std::uint64_t at = 0; at < layout.tableCount; ++at) {
        const auto country = Load<IndexCountry>(table + at * sizeof(IndexCountry));
        // The offset is tested first so that the subtraction cannot wrap. The length must stay
        // below what is left, to leave room for the zero byte: with namesSize 10 and offset 6 it
        // is at most 3, and the last byte looked at is names[9].
        if (country.nameOffset >= layout.namesSize ||
            country.nameLength >= layout.namesSize - country.nameOffset ||
            names[country.nameOffset + country.nameLength] != '\0' || country.code2[2] != '\0' ||
            country.code3[3] != '\0') {
            return false;
        }
        Country& kept = countries_[at / 4].countries[at % 4];
        std::memcpy(kept.code2, country.code2, sizeof kept.code2);
        std::memcpy(kept.code3, country.code3, sizeof kept.code3);
        kept.name = reinterpret_cast<const char*>(names + country.nameOffset);
    }
    countryCount_ = layout.tableCount;
    return true;
}

std::optional<std::string> CompiledIndexReader::Header(bool ipv6)
{
    const IndexLayout& layout = blocks_->Layout();
    const std::uint64_t size = ipv6 ? layout.header6Size : layout.headerSize;
    // An empty header is a valid result and reads no block; nullopt is kept for bytes that fail
    // their check.
    if (size == 0) {
        return std::string();
    }
    const unsigned char* bytes = blocks_->Checked(ipv6 ? layout.header6 : layout.header, size);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

namespace {

// How each family's answer is stored in the country index, and how its
// answer's range is filled.
template <class Address>
struct CountryFamily;

template <>
struct CountryFamily<std::uint32_t> {
    using Stored = Answer4;
    static void Fill(Answer* found, const Answer4& stored)
    {
        found->first = MappedIPv4(stored.low);
        found->last = MappedIPv4(stored.high);
    }
};

template <>
struct CountryFamily<IpAddress> {
    using Stored = Answer6;
    static void Fill(Answer* found, const Answer6& stored)
    {
        found->first = {stored.firstHigh, stored.firstLow};
        found->last = {stored.lastHigh, stored.lastLow};
    }
};

}  // namespace

template <class Address>
std::optional<Answer> CompiledIndexReader::FindIn(const Address& address)
{
    using Family = CountryFamily<Address>;
    using Stored = typename Family::Stored;
    // The size must be that of the struct loaded below: 12 bytes for Answer4, 40 for Answer6.
    const unsigned char* bytes = blocks_->SegmentAnswer(address, sizeof(Stored));
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto stored = Load<Stored>(bytes);
    // This comes before the bounds check, because kNoOwner is larger than any table index and
    // would otherwise mark the whole index as broken.
    if (stored.country == kNoOwner) {
        return Answer::Of(AnswerKind::NotFound);
    }
    // A matching CRC does not prove that the number lies within the table, so it is compared
    // before it indexes countries_.
    if (stored.country >= countryCount_) {
        blocks_->Break();
        return std::nullopt;
    }
    const Country& country = CountryAt(stored.country);
    Answer found = Answer::Of(AnswerKind::Country);
    std::memcpy(found.code2, country.code2, sizeof found.code2);
    std::memcpy(found.code3, country.code3, sizeof found.code3);
    found.name = country.name;  // the reader's content, which outlives its answers
    Family::Fill(&found, stored);
    return found;
}

// FindIn is defined only in this source file, so both overloads that instantiate it stay here too.
std::optional<Answer> CompiledIndexReader::Find(std::uint32_t address) { return FindIn(address); }

std::optional<Answer> CompiledIndexReader::Find(const IpAddress& address) { return FindIn(address); }
