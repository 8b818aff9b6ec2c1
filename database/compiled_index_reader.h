// Reads the compiled index of a database's range indexes (see
// compiled_index_format.h and compiled_index_writer.h): mapped, so that a run answers without
// reading the text.
//
// The compiled index names the identity of the text files it was built from (device,
// inode, size, modification and change times); a run whose files differ does
// not use it. Its content is checked in blocks of 4 KiB, each when first
// touched, against CRC-32s that the header carries under a CRC-32 of its own:
// an answer uses only checked bytes, and a block that fails makes the compiled index
// unusable from then on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "database6.h"
#include "file_identity.h"
#include "lookup.h"
#include "memory_block.h"
#include "result.h"

namespace compiled_index_format {
struct IndexLayout;
}

class CompiledIndexReader {
public:
    // Opens the compiled index at `path` and checks its header: fails, with the
    // reason, when it is missing, of another version or machine, malformed,
    // or made for other files than `data` and `data6`.
    static Result<std::unique_ptr<CompiledIndexReader>> Open(const std::string& path,
                                                             const FileIdentity& data,
                                                             const FileIdentity& data6);
    // The same for a compiled index held in memory (`bytes` outlives the
    // reader), with the same checks; for the fuzz target, which opens
    // thousands a second.
    static Result<std::unique_ptr<CompiledIndexReader>> OpenBytes(std::string_view bytes,
                                                                  const FileIdentity& data,
                                                                  const FileIdentity& data6);
    ~CompiledIndexReader();

    // Reads and checks every block now; false when one is damaged (--info).
    bool CheckAll();

    // The paths of the database files the compiled index at `path` was made
    // from, as it names them; fails when it is no compiled index of this
    // version or names none.
    static Result<std::vector<std::string>> SourcePaths(const std::string& path);
    CompiledIndexReader(const CompiledIndexReader&) = delete;
    CompiledIndexReader& operator=(const CompiledIndexReader&) = delete;

    // The answer for an address of either family, as the text's index would
    // give it (Country or NotFound), or nothing when the compiled index turned
    // out to be damaged. Lookups of several threads at once are safe.
    std::optional<Answer> Find(std::uint32_t address);
    std::optional<Answer> Find6(Address6 address);

private:
    CompiledIndexReader() = default;
    // The bytes [offset, offset + length) of the content, once every block
    // they touch has been checked; nullptr when one fails or they lie outside.
    const unsigned char* Checked(std::uint64_t offset, std::uint64_t length);
    const unsigned char* CheckBlocks(std::uint64_t offset, std::uint64_t length);

    // The checked answer of the address's segment; nullptr when the compiled index is
    // damaged.
    struct FamilyParts;
    template <class Address, class ReadStart>
    const unsigned char* SegmentAnswer(const FamilyParts& family, std::uint32_t bucket,
                                       const Address& address, const ReadStart& readStart);

    // Checks the country table and its names, whole; false when damaged.
    bool ReadCountries();

    // Find and Find6, written once over the family.
    template <class Address>
    std::optional<Answer> FindIn(const Address& address);

    // One country of the compiled index's table, copied out of it when it is opened.
    struct Country {
        char code2[3];
        char code3[4];
        std::string name;
    };

    // Opens what ReadBytes reads, of `size` bytes, checking its header and
    // its country table.
    static Result<std::unique_ptr<CompiledIndexReader>> OpenRead(std::unique_ptr<CompiledIndexReader> reader,
                                                                 std::uint64_t size, const FileIdentity& data,
                                                                 const FileIdentity& data6);
    // Reads `length` bytes at `offset` of the file, or of the bytes in
    // memory; false when there are fewer.
    bool ReadBytes(void* buffer, std::uint64_t length, std::uint64_t offset) const;

    // Reads the header and the block CRCs and checks them; what is wrong, or
    // nothing.
    std::optional<std::string> ReadHeader(std::uint64_t fileSize, const FileIdentity& data,
                                          const FileIdentity& data6);

    int fd_ = -1;  // the file as it was opened: a later rename over it does not change what is read
    std::string_view memory_;  // or the bytes, when there is no file
    std::unique_ptr<compiled_index_format::IndexLayout> layout_;
    std::uint64_t head_ = 0;  // where the content starts in the file
    // The content of a file, each block read into it and checked when first
    // needed, so that an answer uses only bytes that were checked, whatever
    // happens to the file afterwards; `contentAt_` is it, or the content in
    // `memory_`.
    BlockPtr<unsigned char> content_;
    const unsigned char* contentAt_ = nullptr;
    std::uint64_t contentSize_ = 0;
    std::vector<std::uint32_t> blockCrcs_;
    // Per block: 0 not yet, 1 good; set under `checking_`, so that threads
    // that look up at once read and check each block once.
    std::unique_ptr<std::atomic<unsigned char>[]> checked_;
    std::uint64_t blocks_ = 0;
    std::mutex checking_;
    std::atomic<bool> broken_ = false;
    std::vector<Country> countries_;
};
