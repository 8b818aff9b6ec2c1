// Reads the compiled country index of a database's range indexes (see
// compiled_index_format.h and compiled_index_writer.h), so that a run answers
// without reading the text. Its file is read in checked blocks
// (compiled_index_blocks.h): an answer uses only checked bytes, and a block
// that fails makes the compiled index unusable from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/answer.h"
#include "database/base/file_identity.h"
#include "database/base/result.h"
#include "database/compiled/compiled_index_blocks.h"

// On cache lines of its own, as its table is: every lookup reads them (see
// BlockFlags).
class alignas(64) CompiledIndexReader {
public:
    // Opens the compiled index at `path` and checks its header and its
    // country table: fails, with the reason, when it is missing, of another
    // version, machine or kind, malformed, damaged, or made for other files
    // than `data` and `data6`.
    static Result<std::unique_ptr<CompiledIndexReader>> Open(const std::string& path,
                                                             const FileIdentity& data,
                                                             const FileIdentity& data6,
                                                             IndexUse use = IndexUse::Batch);
    // The same for a compiled index held in memory (`bytes` outlives the
    // reader), with the same checks; for the fuzz target.
    static Result<std::unique_ptr<CompiledIndexReader>> OpenBytes(std::string_view bytes,
                                                                  const FileIdentity& data,
                                                                  const FileIdentity& data6);

    // The header of data.dat (`ipv6`: of data6.dat) as HeaderText gave it
    // when the compiled index was written; nothing when its block is damaged.
    std::optional<std::string> Header(bool ipv6);

    // Reads and checks every block now; false when one is damaged (--info).
    bool CheckAll() { return blocks_->CheckAll(); }

    // The answer for an IPv4 address number or an IPv6 address (the caller
    // has read an IPv4-mapped one as its IPv4 number), as the text's index would
    // give it (Country or NotFound), or nothing when the compiled index turned
    // out to be damaged. Lookups of several threads at once are safe.
    std::optional<Answer> Find(std::uint32_t address);
    std::optional<Answer> Find(const IpAddress& address);

    // Fetches ahead what Find reads for the address, as
    // CompiledIndexBlocks::FetchAhead does, so that another lookup runs while
    // it arrives.
    void FetchAhead(std::uint32_t address, bool segments)
    {
        blocks_->FetchAhead(address, sizeof(compiled_index_format::Answer4), segments);
    }
    void FetchAhead(const IpAddress& address, bool segments)
    {
        blocks_->FetchAhead(address, sizeof(compiled_index_format::Answer6), segments);
    }

private:
    explicit CompiledIndexReader(std::unique_ptr<CompiledIndexBlocks> blocks) : blocks_(std::move(blocks)) {}
    static Result<std::unique_ptr<CompiledIndexReader>> Opened(
        Result<std::unique_ptr<CompiledIndexBlocks>> blocks);

    // Checks the country table and its names, whole, and keeps each
    // country's codes and where its name lies; false when damaged.
    bool ReadCountries();

    // Find, written once over the family.
    template <class Address>
    std::optional<Answer> FindIn(const Address& address);

    // One country of the compiled index's table, as it was checked when it
    // was opened: its name lies in the checked content, which no later read
    // changes and which lives as long as the reader.
    struct Country {
        char code2[3];
        char code3[4];
        const char* name;
    };
    // Four to a cache line of their own, as the blocks' flags are.
    struct alignas(64) CountryLine {
        Country countries[4];
    };
    const Country& CountryAt(std::uint64_t k) const { return countries_[k / 4].countries[k % 4]; }

    std::unique_ptr<CompiledIndexBlocks> blocks_;
    std::unique_ptr<CountryLine[]> countries_;
    std::uint64_t countryCount_ = 0;
};
