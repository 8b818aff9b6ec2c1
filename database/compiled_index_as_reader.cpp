/*
 * Answers which AS an address belongs to, from a compiled AS index in a file or in memory. Both
 * ways of opening end in Opened, which wraps the CompiledIndexBlocks that each lookup asks for its
 * segment's stored answer. The two families share one lookup template, and AsFamily supplies the
 * stored layout and the copying of the range.
 */
#include "compiled_index_as_reader.h"

using namespace compiled_index_format;

Result<std::unique_ptr<CompiledAsIndexReader>> CompiledAsIndexReader::Open(const std::string& path,
                                                                           const FileIdentity& asn)
{
    // An AS index has a single source file, so the second identity is left empty.
    return Opened(CompiledIndexBlocks::Open(path, IndexKind::As, asn, FileIdentity{}));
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
        return Failure{blocks.Message()};
    }
    return std::unique_ptr<CompiledAsIndexReader>(new CompiledAsIndexReader(std::move(*blocks)));
}

namespace {

// How each family's AS answer is stored, and how its range is read.
template <class Address>
struct AsFamily;

template <>
struct AsFamily<std::uint32_t> {
    using Stored = AsAnswer4;
    static void Fill(AsAnswer* found, const AsAnswer4& stored)
    {
        // The high half is 0 and the low half is the plain 32-bit address: 16777216 becomes {0,
        // 16777216}.
        found->first = {0, stored.first};
        found->last = {0, stored.last};
    }
};

template <>
struct AsFamily<Address6> {
    using Stored = AsAnswer6;
    static void Fill(AsAnswer* found, const AsAnswer6& stored)
    {
        found->first = {stored.firstHigh, stored.firstLow};
        found->last = {stored.lastHigh, stored.lastLow};
    }
};

}  // namespace

template <class Address>
std::optional<AsAnswer> CompiledAsIndexReader::FindIn(const Address& address)
{
    using Family = AsFamily<Address>;
    using Stored = typename Family::Stored;
    const unsigned char* bytes = blocks_->SegmentAnswer(address, sizeof(Stored));
    // No value means that the index could not answer; an address in no AS gets an empty AsAnswer
    // instead, below.
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto stored = Load<Stored>(bytes);
    AsAnswer found;
    if (stored.asn == 0) {
        return found;
    }
    // With kNoName the answer still carries its AS number and range. Any other offset must pass
    // CheckedText first.
    if (stored.name != kNoName) {
        const IndexLayout& layout = blocks_->Layout();
        found.name = blocks_->CheckedText(layout.names, layout.namesSize, stored.name);
        if (found.name == nullptr) {
            return std::nullopt;
        }
    }
    found.asn = stored.asn;
    Family::Fill(&found, stored);
    return found;
}

std::optional<AsAnswer> CompiledAsIndexReader::Find(std::uint32_t address) { return FindIn(address); }

std::optional<AsAnswer> CompiledAsIndexReader::Find6(Address6 address) { return FindIn(address); }
