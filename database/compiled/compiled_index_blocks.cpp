/*
 * Opens a compiled index, from a file or from bytes in memory, and hands out pointers into its
 * content once the blocks they touch have passed their CRCs. The CRCs form a chain: the header's
 * covers the group CRCs, a group's covers a run of block CRCs, and a block's covers its content.
 * ReadHeader must succeed before a lookup, since it sets up the sizes, flags and buffer that the
 * checks use. After that, blocks are read on demand, and ReadOnce lets threads share the work. The
 * first failed check sets broken_, which makes Checked refuse from then on.
 */
#include "database/compiled/compiled_index_blocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace compiled_index_format;

namespace {

// How many blocks a run of a few lookups reads before the content asks for
// huge pages: more than a lookup of one address of each family reads, with
// the countries.
constexpr std::uint64_t kHugePagesAfter = 64;

// Reads `length` bytes at `offset`; false when the file gives fewer.
bool ReadAt(int fd, void* buffer, std::uint64_t length, std::uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    // pread may give fewer bytes than asked, so the loop goes on from what it has; 0 means that
    // the file ended early. It does not move the file position, so several threads can read
    // through one descriptor.
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Whether the direct table of IPv4 is absent, or of a country index and
// within the content.
bool Direct4Fits(const IndexLayout& layout)
{
    return layout.direct4Bits == 0 ||
           (layout.kind == IndexKind::Countries && layout.direct4Bits <= 24 &&
            Fits(layout.direct4, DirectEntries(layout.direct4Bits), 4, layout.contentSize));
}

// Whether every section of the layout lies within the content, as the kind
// sizes its elements.
bool SectionsFit(const IndexLayout& layout)
{
    const KindSizes sizes = SizesOf(layout.kind);
    const std::uint64_t content = layout.contentSize;
    // Without a segment, a lookup in that family would get an empty candidate range and mark the
    // file broken. FetchAhead forms addresses from these offsets without Checked, so they must be
    // in range before the first lookup.
    return layout.segments4 != 0 && layout.segments6 != 0 &&
           (layout.kind == IndexKind::Countries || layout.tableCount == 0) &&
           Fits(layout.starts4, layout.segments4, 4, content) &&
           Fits(layout.answers4, layout.segments4, sizes.answer4, content) &&
           Fits(layout.buckets4, kBucketEntries, 4, content) &&
           Fits(layout.starts6, layout.segments6, 16, content) &&
           Fits(layout.answers6, layout.segments6, sizes.answer6, content) &&
           Fits(layout.buckets6, kBucketEntries, 4, content) &&
           Fits(layout.table, layout.tableCount, sizes.tableEntry, content) &&
           Fits(layout.names, layout.namesSize, 1, content) &&
           Fits(layout.paths, layout.pathsSize, 1, content) &&
           Fits(layout.header, layout.headerSize, 1, content) &&
           Fits(layout.header6, layout.header6Size, 1, content) && Direct4Fits(layout);
}

}  // namespace

Result<std::unique_ptr<CompiledIndexBlocks>> CompiledIndexBlocks::Open(const std::string& path,
                                                                       IndexKind kind,
                                                                       const FileIdentity& data,
                                                                       const FileIdentity& data6,
                                                                       IndexUse use)
{
    // O_NONBLOCK: a FIFO in its place must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Failure{"none yet"};
    }
    // The object takes the descriptor before anything can fail, so that its destructor closes it
    // on the returns below.
    std::unique_ptr<CompiledIndexBlocks> blocks(new CompiledIndexBlocks());
    blocks->fd_ = fd;
    blocks->use_ = use;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failure{"not a compiled index"};
    }
    return OpenRead(std::move(blocks), static_cast<std::uint64_t>(info.st_size), kind, data, data6);
}

Result<std::unique_ptr<CompiledIndexBlocks>> CompiledIndexBlocks::OpenBytes(std::string_view bytes,
                                                                            IndexKind kind,
                                                                            const FileIdentity& data,
                                                                            const FileIdentity& data6)
{
    std::unique_ptr<CompiledIndexBlocks> blocks(new CompiledIndexBlocks());
    blocks->memory_ = bytes;
    return OpenRead(std::move(blocks), bytes.size(), kind, data, data6);
}

Result<std::unique_ptr<CompiledIndexBlocks>> CompiledIndexBlocks::OpenRead(
    std::unique_ptr<CompiledIndexBlocks> blocks, std::uint64_t size, IndexKind kind, const FileIdentity& data,
    const FileIdentity& data6)
{
    if (size < sizeof(IndexLayout)) {
        return Failure{"not a compiled index"};
    }
    if (std::optional<std::string> wrong = blocks->ReadHeader(size, kind, data, data6)) {
        return Failure{*wrong};
    }
    return blocks;
}

CompiledIndexBlocks::~CompiledIndexBlocks()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CompiledIndexBlocks::ReadBytes(void* buffer, std::uint64_t length, std::uint64_t offset) const
{
    if (fd_ >= 0) {
        return ReadAt(fd_, buffer, length, offset);
    }
    // The offset is compared first, so that the subtraction cannot wrap.
    if (offset > memory_.size() || length > memory_.size() - offset) {
        return false;
    }
    std::memcpy(buffer, memory_.data() + offset, length);
    return true;
}

Result<std::vector<std::string>> CompiledIndexBlocks::SourcePaths(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Failure{std::strerror(errno)};
    }
    // Owns the descriptor, so that each return below closes it.
    CompiledIndexBlocks blocks;
    blocks.fd_ = fd;
    IndexLayout layout;
    std::string paths;
    // The size is capped at 64 KiB before it sizes the string, because ReadHeader's checks are not
    // run here.
    if (!ReadAt(fd, &layout, sizeof layout, 0) || !OfThisVersion(layout) || layout.pathsSize > 1 << 16) {
        return Failure{"not a compiled index of this version"};
    }
    const std::uint64_t head = ContentAt(layout.blocks);
    paths.resize(layout.pathsSize);
    // The last byte must be zero, so that the loop below finds an end for each path and stops
    // exactly at the string's end.
    if (!ReadAt(fd, paths.data(), paths.size(), head + layout.paths) || paths.empty() ||
        paths.back() != '\0') {
        return Failure{"names no text files"};
    }
    std::vector<std::string> named;
    // For the five bytes a, zero, b, c, zero, `at` goes 0, 2, 5, and the paths are "a" and "bc".
    for (std::size_t at = 0; at < paths.size(); at = paths.find('\0', at) + 1) {
        named.emplace_back(paths.c_str() + at);
    }
    return named;
}

std::optional<std::string> CompiledIndexBlocks::ReadHeader(std::uint64_t fileSize, IndexKind kind,
                                                           const FileIdentity& data,
                                                           const FileIdentity& data6)
{
    IndexLayout& layout = layout_;
    if (!ReadBytes(&layout, sizeof layout, 0)) {
        return "cut short or malformed";
    }
    // Tested before the other fields, which can be read as this layout only when the version
    // matches.
    if (!OfThisVersion(layout)) {
        return "of another version or machine";
    }
    if (layout.kind != kind) {
        return "of another kind";
    }
    if (layout.data != data || layout.data6 != data6) {
        return "made from other files";
    }
    // Rounded up, so that a short last block counts: 4097 bytes make 2 blocks.
    const std::uint64_t blocks = (layout.contentSize + kBlockSize - 1) / kBlockSize;
    head_ = ContentAt(blocks);
    // The content must end exactly where the file does. It is known to be no larger than the file
    // before the subtraction, and the allocations below are thereby bounded by the file's size.
    if (layout.blocks != blocks || layout.contentSize > fileSize || head_ != fileSize - layout.contentSize) {
        return "cut short or malformed";
    }
    const std::uint64_t groups = CrcGroups(blocks);
    groupCrcs_.resize(groups);
    // The stored CRC cannot cover itself: it is taken with its own field as zero, then continued
    // over the group CRCs.
    IndexLayout unsealed = layout;
    unsealed.headerCrc = 0;
    if (!ReadBytes(groupCrcs_.data(), groups * 4, sizeof(IndexLayout)) ||
        Crc32(groupCrcs_.data(), groups * 4, Crc32(&unsealed, sizeof unsealed)) != layout.headerCrc) {
        return "damaged";
    }
    // Read a group at a time, each checked against its CRC when a block of it is first needed.
    blockCrcs_ = std::make_unique_for_overwrite<std::uint32_t[]>(blocks);
    groupsRead_ = BlockFlags(groups);
    // A matching CRC shows that the bytes are as they were written, not that the offsets are in
    // range.
    if (!SectionsFit(layout)) {
        return "malformed";
    }
    const std::uint64_t content = layout.contentSize;
    if (fd_ >= 0) {
        // Untouched pages cost nothing; a batch touches most of them (see IndexUse).
        content_.reset(static_cast<unsigned char*>(use_ == IndexUse::Batch ? AllocateBlock(content)
                                                                           : AllocateBlockLater(content)));
        if (content_ == nullptr) {
            return "too large for the memory left";
        }
        contentAt_ = content_.get();
    } else {
        // Bytes in memory do not change under the reader: each block is
        // checked where it lies.
        contentAt_ = reinterpret_cast<const unsigned char*>(memory_.data()) + head_;
    }
    contentSize_ = content;
    // The flags start at 0, which is kUnread.
    checked_ = BlockFlags(blocks);
    textsEnd_ = BlockFlags(kind == IndexKind::As ? blocks : 0);  // only an AS index's names are texts
    blocks_ = blocks;
    return std::nullopt;
}

const unsigned char* CompiledIndexBlocks::CheckBlocks(std::uint64_t offset, std::uint64_t length)
{
    if (broken_ || offset > contentSize_ || length > contentSize_ - offset) {
        broken_ = true;
        return nullptr;
    }
    // An empty range at the very end names a block past the last one: offset 8192 of 8192 bytes
    // gives block 2 where only 0 and 1 exist. The loop's second condition stops there.
    const std::uint64_t last = length == 0 ? offset / kBlockSize : (offset + length - 1) / kBlockSize;
    for (std::uint64_t block = offset / kBlockSize; block <= last && block < blocks_; ++block) {
        if (!CheckBlock(block)) {
            broken_ = true;
            return nullptr;
        }
    }
    return contentAt_ + offset;
}

bool CompiledIndexBlocks::CheckGroup(std::uint64_t group)
{
    return ReadOnce(groupsRead_[group], [&] {
        const std::uint64_t first = group * kCrcGroup;
        // The last group holds only the blocks that are left. Each group goes to its own part of
        // blockCrcs_, so threads that read different groups do not write over each other.
        const std::uint64_t count = std::min(kCrcGroup, blocks_ - first);
        return ReadBytes(blockCrcs_.get() + first, count * 4, BlockCrcsAt(blocks_) + first * 4) &&
               Crc32(blockCrcs_.get() + first, count * 4) == groupCrcs_[group];
    });
}

template <class Read>
bool CompiledIndexBlocks::ReadOnce(std::atomic<unsigned char>& state, const Read& read)
{
    unsigned char seen = state.load(std::memory_order_acquire);
    // Only one thread can turn kUnread into kReading. For a thread that loses, the exchange puts
    // the current state in `seen`, and it goes on to wait or to use the result.
    if (seen == kUnread && state.compare_exchange_strong(seen, kReading, std::memory_order_acquire)) {
        const bool good = read();
        // The release pairs with the acquire loads here and in Checked: a thread that sees
        // kChecked also sees the bytes that were read. Damage is stored as well, so a failed read
        // is not tried again.
        state.store(good ? kChecked : kDamaged, std::memory_order_release);
        state.notify_all();
        return good;
    }
    while (seen == kReading) {  // another thread reads it
        state.wait(kReading, std::memory_order_acquire);
        seen = state.load(std::memory_order_acquire);
    }
    return seen == kChecked;
}

bool CompiledIndexBlocks::CheckBlock(std::uint64_t block)
{
    // The group comes first, since the block's CRC is read by it and is compared below.
    if (!CheckGroup(block / kCrcGroup)) {
        return false;
    }
    return ReadOnce(checked_[block], [&] {
        const std::uint64_t start = block * kBlockSize;
        const std::uint64_t length = std::min(kBlockSize, contentSize_ - start);
        // The counter equals the limit once, so a single thread gives the advice, at the 64th
        // block (256 KiB). A batch does not touch this shared counter.
        if (content_ != nullptr && use_ == IndexUse::Few &&
            blocksRead_.fetch_add(1, std::memory_order_relaxed) + 1 == kHugePagesAfter) {
            AdviseHugePages(content_.get(), contentSize_);
        }
        return (content_ == nullptr || ReadBytes(content_.get() + start, length, head_ + start)) &&
               Crc32(contentAt_ + start, length) == blockCrcs_[block];
    });
}

bool CompiledIndexBlocks::CheckAll() { return contentSize_ == 0 || CheckBlocks(0, contentSize_) != nullptr; }

const char* CompiledIndexBlocks::CheckText(std::uint64_t section, std::uint64_t size, std::uint64_t offset)
{
    if (offset >= size) {
        broken_ = true;
        return nullptr;
    }
    const std::uint64_t at = section + offset;
    // The text may run to the end of its block or of the section, whichever is nearer. With a
    // section at 4096 of 1000 bytes, offset 10 gives `at` 4106 and `end` 5096.
    const std::uint64_t end = std::min((at / kBlockSize + 1) * kBlockSize, section + size);
    const unsigned char* text = Checked(at, end - at);
    // A zero in the last byte of this stretch ends whatever text begins before it, so one look
    // serves all the section's texts in the block.
    if (text == nullptr || text[end - at - 1] != '\0') {
        broken_ = true;
        return nullptr;
    }
    // Set only after the block was checked: CheckedText returns a pointer on this flag alone, and
    // its acquire load makes the block's bytes visible too.
    textsEnd_[at / kBlockSize].store(1, std::memory_order_release);
    return reinterpret_cast<const char*>(text);
}
