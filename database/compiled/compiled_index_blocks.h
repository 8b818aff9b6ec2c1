// A compiled index file of either kind (see compiled_index_format.h) as its
// readers use it: the header checked when it is opened, the content read and
// checked in blocks of 4 KiB, each when first touched, and the search of a
// family's segments. The country index's reader and the AS index's reader
// are built on it.
//
// The file names the identity of the text files it was made from (device,
// inode, size, modification and change times); a run whose files differ does
// not use it. The block CRCs are in the header, under a CRC-32 of its own: an
// answer uses only checked bytes, and a block that fails makes the file
// unusable from then on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "database/base/address.h"
#include "database/base/file_identity.h"
#include "database/base/memory_block.h"
#include "database/base/result.h"
#include "database/compiled/compiled_index_format.h"

// One flag a block, which every lookup of every thread reads, on cache lines
// of their own: another object's writes beside them would make each core
// fetch them again at every lookup (false sharing).
class BlockFlags {
public:
    explicit BlockFlags(std::uint64_t blocks = 0) : lines_(std::make_unique<Line[]>((blocks + 63) / 64)) {}
    std::atomic<unsigned char>& operator[](std::uint64_t block)
    {
        return lines_[block / 64].flags[block % 64];
    }

private:
    struct alignas(64) Line {
        std::atomic<unsigned char> flags[64];  // 0 until set
    };
    std::unique_ptr<Line[]> lines_;
};

// On cache lines of its own, as the flags are: every lookup reads it.
class alignas(64) CompiledIndexBlocks {
public:
    // Opens the compiled index of `kind` at `path` and checks its header:
    // fails, with the reason, when it is missing, of another version,
    // machine or kind, malformed, or made for other files than `data` and
    // `data6`.
    static Result<std::unique_ptr<CompiledIndexBlocks>> Open(const std::string& path,
                                                             compiled_index_format::IndexKind kind,
                                                             const FileIdentity& data,
                                                             const FileIdentity& data6,
                                                             IndexUse use = IndexUse::Batch);
    // The same for a compiled index held in memory (`bytes` outlives the
    // reader), with the same checks; for the fuzz target, which opens
    // thousands a second. Its blocks are checked where they lie.
    static Result<std::unique_ptr<CompiledIndexBlocks>> OpenBytes(std::string_view bytes,
                                                                  compiled_index_format::IndexKind kind,
                                                                  const FileIdentity& data,
                                                                  const FileIdentity& data6);
    ~CompiledIndexBlocks();
    CompiledIndexBlocks(const CompiledIndexBlocks&) = delete;
    CompiledIndexBlocks& operator=(const CompiledIndexBlocks&) = delete;

    // The paths of the text files the compiled index at `path` (of either
    // kind) was made from, as it names them; fails when it is no compiled
    // index of this version or names none.
    static Result<std::vector<std::string>> SourcePaths(const std::string& path);

    const compiled_index_format::IndexLayout& Layout() const { return layout_; }

    // The bytes [offset, offset + length) of the content, once every block
    // they touch has been checked; nullptr, and the file is broken from then
    // on, when one fails or they lie outside. Safe for several threads at once.
    const unsigned char* Checked(std::uint64_t offset, std::uint64_t length)
    {
        // Mostly the bytes lie in one block that is already checked.
        const std::uint64_t block = offset / compiled_index_format::kBlockSize;
        if (!broken_.load(std::memory_order_relaxed) && length > 0 && offset < contentSize_ &&
            length <= contentSize_ - offset &&
            (offset + length - 1) / compiled_index_format::kBlockSize == block &&
            checked_[block].load(std::memory_order_acquire) == kChecked) {
            return contentAt_ + offset;
        }
        return CheckBlocks(offset, length);
    }

    // The zero-ended text that begins at `offset` of the section [section,
    // section + size) and ends within its 4 KiB block (see
    // compiled_index_format.h): checked, and living as long as this; nullptr
    // when it is not such a text. For the texts of one section of the file
    // (an AS index's names): a block once found to end its texts is not
    // looked at again, so a text that is not read costs no read of memory.
    const char* CheckedText(std::uint64_t section, std::uint64_t size, std::uint64_t offset)
    {
        const std::uint64_t at = section + offset;
        if (offset < size &&
            textsEnd_[at / compiled_index_format::kBlockSize].load(std::memory_order_acquire) != 0) {
            return reinterpret_cast<const char*>(contentAt_ + at);
        }
        return CheckText(section, size, offset);
    }

    // Reads and checks every block now; false when one is damaged (--info).
    bool CheckAll();

    // Marks the file broken: a reader found checked bytes that cannot be.
    void Break() { broken_ = true; }

    // The checked answer, of `answerSize` bytes, of the segment that holds
    // `address` in its family's sections, and where it is given, the
    // segment's number; nullptr when the file is damaged.
    template <class Address>
    const unsigned char* SegmentAnswer(const Address& address, std::uint64_t answerSize,
                                       std::uint64_t* segment = nullptr);

    // The segments [first, last) of which one holds `address`: from the
    // direct table of IPv4 where there is one, else from the buckets; false
    // when the file is damaged.
    template <class Address>
    bool Candidates(const Address& address, std::uint64_t segments, std::uint64_t* first,
                    std::uint64_t* last);

    // Fetches ahead what SegmentAnswer reads for `address`, so that the
    // lookup of another index runs while it arrives: the bucket's entries,
    // and with `segments` (which reads those entries, and so waits for them)
    // the bucket's segment starts and answers too. Always inlined: each
    // caller's `segments` is a constant, and a batch's calls of the two kinds
    // then branch each their own way.
    template <class Address>
    [[gnu::always_inline]] void FetchAhead(const Address& address, std::uint64_t answerSize, bool segments);

private:
    CompiledIndexBlocks() = default;
    const unsigned char* CheckBlocks(std::uint64_t offset, std::uint64_t length);
    bool CheckBlock(std::uint64_t block);
    // Reads the CRCs of a group of blocks and checks them; false when they fail.
    bool CheckGroup(std::uint64_t group);
    // Runs `read` for what `state` stands for unless it ran: the first thread
    // to need it claims it and runs it, and one that needs it meanwhile waits
    // for it. Whether it found it good.
    template <class Read>
    bool ReadOnce(std::atomic<unsigned char>& state, const Read& read);
    const char* CheckText(std::uint64_t section, std::uint64_t size, std::uint64_t offset);

    // Opens what ReadBytes reads, of `size` bytes, checking its header.
    static Result<std::unique_ptr<CompiledIndexBlocks>> OpenRead(std::unique_ptr<CompiledIndexBlocks> blocks,
                                                                 std::uint64_t size,
                                                                 compiled_index_format::IndexKind kind,
                                                                 const FileIdentity& data,
                                                                 const FileIdentity& data6);
    // Reads `length` bytes at `offset` of the file, or of the bytes in
    // memory; false when there are fewer.
    bool ReadBytes(void* buffer, std::uint64_t length, std::uint64_t offset) const;

    // Reads the header and the block CRCs and checks them; what is wrong, or
    // nothing.
    std::optional<std::string> ReadHeader(std::uint64_t fileSize, compiled_index_format::IndexKind kind,
                                          const FileIdentity& data, const FileIdentity& data6);

    int fd_ = -1;  // the file as it was opened: a later rename over it does not change what is read
    std::string_view memory_;  // or the bytes, when there is no file
    compiled_index_format::IndexLayout layout_{};
    std::uint64_t head_ = 0;  // where the content starts in the file
    // The content of a file, each block read into it and checked when first
    // needed, so that an answer uses only bytes that were checked, whatever
    // happens to the file afterwards; `contentAt_` is it, or the content in
    // `memory_`. A block once checked is never read again: what an answer
    // points to stays as it was.
    BlockPtr<unsigned char> content_;
    const unsigned char* contentAt_ = nullptr;
    std::uint64_t contentSize_ = 0;
    std::vector<std::uint32_t> groupCrcs_;        // read and checked when the file is opened
    std::unique_ptr<std::uint32_t[]> blockCrcs_;  // each group read when first needed
    BlockFlags groupsRead_;                       // per group of block CRCs: what became of it
    // Per block: what became of it. A thread that needs a block not yet read
    // claims it and reads it, and one that needs it meanwhile waits for it,
    // so that each block is read and checked once; threads that need other
    // blocks go on.
    enum : unsigned char { kUnread, kReading, kChecked, kDamaged };
    BlockFlags checked_;
    std::uint64_t blocks_ = 0;
    IndexUse use_ = IndexUse::Batch;
    // Blocks read from the file so far: the content of a few lookups asks for
    // huge pages once a run has read enough to be a batch (kHugePagesAfter).
    std::atomic<std::uint64_t> blocksRead_ = 0;
    // Per block of an AS index: 1 when CheckedText found that its texts end
    // within it.
    BlockFlags textsEnd_;
    std::atomic<bool> broken_ = false;
};

// What each family's lookup reads of a compiled index: the size of a segment
// start, how one is read, and where the family's sections are.
template <class Address>
struct IndexFamily;

template <>
struct IndexFamily<std::uint32_t> {
    static constexpr std::uint64_t kStartSize = 4;
    static std::uint32_t Start(const unsigned char* bytes)
    {
        return compiled_index_format::Load<std::uint32_t>(bytes);
    }
    struct Sections {
        std::uint64_t starts, answers, buckets, segments;
    };
    static Sections Of(const compiled_index_format::IndexLayout& l)
    {
        return {l.starts4, l.answers4, l.buckets4, l.segments4};
    }
};

template <>
struct IndexFamily<IpAddress> {
    static constexpr std::uint64_t kStartSize = 16;
    static IpAddress Start(const unsigned char* bytes)
    {
        return {compiled_index_format::Load<std::uint64_t>(bytes),
                compiled_index_format::Load<std::uint64_t>(bytes + 8)};
    }
    using Sections = IndexFamily<std::uint32_t>::Sections;
    static Sections Of(const compiled_index_format::IndexLayout& l)
    {
        return {l.starts6, l.answers6, l.buckets6, l.segments6};
    }
};

template <class Address>
bool CompiledIndexBlocks::Candidates(const Address& address, std::uint64_t segments, std::uint64_t* first,
                                     std::uint64_t* last)
{
    using compiled_index_format::Load;
    if constexpr (std::is_same_v<Address, std::uint32_t>) {
        if (layout_.direct4Bits != 0) {
            using compiled_index_format::kWholeBlock;
            const std::uint64_t at =
                layout_.direct4 + std::uint64_t{address >> (32 - layout_.direct4Bits)} * 4;
            const unsigned char* entry = Checked(at, 4);
            if (entry == nullptr) {
                return false;
            }
            const std::uint32_t value = Load<std::uint32_t>(entry);
            *first = value & ~kWholeBlock;
            if ((value & kWholeBlock) != 0) {
                *last = std::min(*first + 1, segments);
                return true;
            }
            const unsigned char* next = Checked(at + 4, 4);
            if (next == nullptr) {
                return false;
            }
            *last = std::min<std::uint64_t>((Load<std::uint32_t>(next) & ~kWholeBlock) + std::uint64_t{1},
                                            segments);
            return true;
        }
    }
    const unsigned char* entries = Checked(IndexFamily<Address>::Of(layout_).buckets +
                                               std::uint64_t{AddressFamily<Address>::Bucket(address)} * 4,
                                           8);
    if (entries == nullptr) {
        return false;
    }
    *first = Load<std::uint32_t>(entries);
    *last = std::min<std::uint64_t>(Load<std::uint32_t>(entries + 4) + std::uint64_t{1}, segments);
    return true;
}

template <class Address>
const unsigned char* CompiledIndexBlocks::SegmentAnswer(const Address& address, std::uint64_t answerSize,
                                                        std::uint64_t* segment)
{
    using Family = IndexFamily<Address>;
    const typename Family::Sections family = Family::Of(layout_);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!Candidates(address, family.segments, &first, &last)) {
        return nullptr;
    }
    if (first >= last) {
        broken_ = true;
        return nullptr;
    }
    // The last segment of [first, last) that starts at or below the address:
    // the first does, by the making of the buckets and the direct table. A
    // search without branches on the comparisons, which come out either way
    // as often: in most buckets there are a few segments, and a mispredicted
    // branch costs more than the step it saves. A single segment needs no
    // search, and its starts are not read.
    std::uint64_t low = 0;
    if (last - first > 1) {
        const unsigned char* starts =
            Checked(family.starts + first * Family::kStartSize, (last - first) * Family::kStartSize);
        if (starts == nullptr) {
            broken_ = true;
            return nullptr;
        }
        // The answers are fetched while the starts are searched, rather than after.
        if (family.answers + last * answerSize <= contentSize_) {
            __builtin_prefetch(contentAt_ + family.answers + first * answerSize);
            __builtin_prefetch(contentAt_ + family.answers + last * answerSize - 1);
        }
        for (std::uint64_t count = last - first; count > 1;) {
            const std::uint64_t half = count / 2;
            low = address < Family::Start(starts + (low + half) * Family::kStartSize) ? low : low + half;
            count -= half;
        }
    }
    const unsigned char* answer = Checked(family.answers + (first + low) * answerSize, answerSize);
    if (answer == nullptr) {
        broken_ = true;
    }
    if (segment != nullptr) {
        *segment = first + low;
    }
    return answer;
}

template <class Address>
inline void CompiledIndexBlocks::FetchAhead(const Address& address, std::uint64_t answerSize, bool segments)
{
    using Family = IndexFamily<Address>;
    const typename Family::Sections family = Family::Of(layout_);
    if (!segments) {
        // Within the content, as the header was checked.
        if constexpr (std::is_same_v<Address, std::uint32_t>) {
            if (layout_.direct4Bits != 0) {
                __builtin_prefetch(contentAt_ + layout_.direct4 +
                                   std::uint64_t{address >> (32 - layout_.direct4Bits)} * 4);
                return;
            }
        }
        __builtin_prefetch(contentAt_ + family.buckets +
                           std::uint64_t{AddressFamily<Address>::Bucket(address)} * 4);
        return;
    }
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (Candidates(address, family.segments, &first, &last) && first < last &&
        family.answers + last * answerSize <= contentSize_) {
        if (last - first > 1) {
            __builtin_prefetch(contentAt_ + family.starts + first * Family::kStartSize);
        }
        __builtin_prefetch(contentAt_ + family.answers + first * answerSize);
        __builtin_prefetch(contentAt_ + family.answers + last * answerSize - 1);
    }
}
