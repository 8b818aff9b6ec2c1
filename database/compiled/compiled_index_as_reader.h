// Reads the compiled AS index of an asn.dat (see compiled_index_format.h and
// compiled_index_writer.h), so that a run answers the AS without reading the
// text. Its file is read in checked blocks (compiled_index_blocks.h), as the
// country index's is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/base/answer.h"
#include "database/base/file_identity.h"
#include "database/base/result.h"
#include "database/compiled/compiled_index_blocks.h"

// On cache lines of its own: every lookup reads it (see BlockFlags).
class alignas(64) CompiledAsIndexReader {
public:
    // Opens the compiled AS index at `path` and checks its header: fails,
    // with the reason, when it is missing, of another version, machine or
    // kind, malformed, or made for another file than `asn`.
    static Result<std::unique_ptr<CompiledAsIndexReader>> Open(const std::string& path,
                                                               const FileIdentity& asn,
                                                               IndexUse use = IndexUse::Batch);
    // The same for one held in memory (`bytes` outlives the reader); for the
    // fuzz target.
    static Result<std::unique_ptr<CompiledAsIndexReader>> OpenBytes(std::string_view bytes,
                                                                    const FileIdentity& asn);

    // Reads and checks every block now; false when one is damaged (--info).
    bool CheckAll() { return blocks_->CheckAll(); }

    // The AS of an address, as the text answers it, with a name that lives as
    // long as the reader: of an IPv4 address number, or of an IPv6 address
    // (the caller has read an IPv4-mapped one as its IPv4 number). Nothing
    // when the compiled AS index turned out to be damaged. Lookups of several
    // threads at once are safe.
    std::optional<AsAnswer> Find(std::uint32_t address);
    std::optional<AsAnswer> Find(const IpAddress& address);
    // Find's AS number and name alone, into `found` (its range left as it
    // is), which the lookup reads without the range's segment starts: the
    // path of every lookup of a batch, kept to the few reads it needs. False
    // when the compiled AS index turned out to be damaged.
    bool FindAs(std::uint32_t address, AsAnswer* found);
    bool FindAs(const IpAddress& address, AsAnswer* found);

    // Fetches ahead what Find reads for the address, as
    // CompiledIndexBlocks::FetchAhead does.
    void FetchAhead(std::uint32_t address, bool segments)
    {
        blocks_->FetchAhead(address, sizeof(compiled_index_format::AsSegment), segments);
    }
    void FetchAhead(const IpAddress& address, bool segments)
    {
        blocks_->FetchAhead(address, sizeof(compiled_index_format::AsSegment), segments);
    }

private:
    explicit CompiledAsIndexReader(std::unique_ptr<CompiledIndexBlocks> blocks) : blocks_(std::move(blocks))
    {
    }
    static Result<std::unique_ptr<CompiledAsIndexReader>> Opened(
        Result<std::unique_ptr<CompiledIndexBlocks>> blocks);

    // FindAs over the family, and where it is given, the number of the
    // address's segment.
    template <class Address>
    bool FindIn(const Address& address, AsAnswer* found, std::uint64_t* segment);
    // Find over the family.
    template <class Address>
    std::optional<AsAnswer> FoundIn(const Address& address);
    // Fills the answer's range with the first and last address of segment
    // `segment` of the family of `Address`; false when damaged.
    template <class Address>
    bool ReadRange(std::uint64_t segment, AsAnswer* found);

    std::unique_ptr<CompiledIndexBlocks> blocks_;
};
