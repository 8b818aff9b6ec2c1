/*
 * Answers which AS holds an address, for IPv4 numbers and IPv6 addresses alike, from segments that
 * CompiledIndexBlocks finds and checks. The public lookups pick their template by the type of the
 * address: FindAs stops at the number and name, while Find carries the segment's number on to read
 * the range too. A failed lookup means damaged bytes, not an address without an AS, which is an
 * answer with number 0.
 */
#include "database/compiled/compiled_index_as_reader.h"

using namespace compiled_index_format;

Result<std::unique_ptr<CompiledAsIndexReader>> CompiledAsIndexReader::Open(const std::string& path,
                                                                           const FileIdentity& asn,
                                                                           IndexUse use)
{
    // An AS index has one source text, so the second identity is a default one, and the header
    // must hold the same.
    return Opened(CompiledIndexBlocks::Open(path, IndexKind::As, asn, FileIdentity{}, use));
}

Result<std::unique_ptr<CompiledAsIndexReader>> CompiledAsIndexReader::OpenBytes(std::string_view bytes,
                                                                                const FileIdentity& asn)
{
    return Opened(CompiledIndexBlocks::OpenBytes(bytes, IndexKind::As, asn, FileIdentity{}));
}

Result<std::unique_ptr<CompiledAsIndexReader>> CompiledAsIndexReader::Opened(
    Result<std::unique_ptr<CompiledIndexBlocks>> blocks)
{
    if (!blocks) {
        return blocks.Why();
    }
    return std::unique_ptr<CompiledAsIndexReader>(new CompiledAsIndexReader(std::move(*blocks)));
}

template <class Address>
bool CompiledAsIndexReader::ReadRange(std::uint64_t segment, AsAnswer* found)
{
    using Family = IndexFamily<Address>;
    const typename Family::Sections family = Family::Of(blocks_->Layout());
    const bool lastSegment = segment + 1 == family.segments;
    const unsigned char* starts = blocks_->Checked(family.starts + segment * Family::kStartSize,
                                                   (lastSegment ? 1 : 2) * Family::kStartSize);
    if (starts == nullptr) {
        return false;
    }
    found->first = Widened(Family::Start(starts));
    found->last =
        Widened(lastSegment ? AddressFamily<Address>::kTop
                            : AddressFamily<Address>::Previous(Family::Start(starts + Family::kStartSize)));
    return true;
}

template <class Address>
bool CompiledAsIndexReader::FindIn(const Address& address, AsAnswer* found, std::uint64_t* segment)
{
    const unsigned char* bytes = blocks_->SegmentAnswer(address, sizeof(AsSegment), segment);
    if (bytes == nullptr) {
        return false;
    }
    const auto stored = Load<AsSegment>(bytes);
    found->asn = stored.asn;
    // An answer without a name gets an empty text, which leaves null to mean a failed check.
    found->name = "";
    if (stored.asn != 0 && stored.name != kNoName) {
        const IndexLayout& layout = blocks_->Layout();
        found->name = blocks_->CheckedText(layout.names, layout.namesSize, stored.name);
        return found->name != nullptr;
    }
    return true;
}

template <class Address>
std::optional<AsAnswer> CompiledAsIndexReader::FoundIn(const Address& address)
{
    AsAnswer found;
    std::uint64_t segment = 0;
    // FindIn must run first, as it sets the segment number. An answer with number 0 skips the
    // range.
    if (!FindIn(address, &found, &segment) || (found.asn != 0 && !ReadRange<Address>(segment, &found))) {
        return std::nullopt;
    }
    return found;
}

std::optional<AsAnswer> CompiledAsIndexReader::Find(std::uint32_t address) { return FoundIn(address); }

std::optional<AsAnswer> CompiledAsIndexReader::Find(const IpAddress& address) { return FoundIn(address); }

bool CompiledAsIndexReader::FindAs(std::uint32_t address, AsAnswer* found)
{
    return FindIn(address, found, nullptr);
}

bool CompiledAsIndexReader::FindAs(const IpAddress& address, AsAnswer* found)
{
    return FindIn(address, found, nullptr);
}
