/*
 * Opens a compiled index from a file or from bytes in memory and finds the country and range of an
 * address in it. Opening runs ReadHeader and then ReadCountries, in that order, because the second
 * needs the layout, block CRCs and flags that the first sets up. A lookup goes from FindIn through
 * SegmentAnswer to Checked, and CheckBlocks loads and verifies each block the first time it is
 * needed. Lookups share the flags in checked_ and the mark broken_: once broken_ is set, Checked
 * gives only null, so later lookups return no value.
 */
#include "compiled_index_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "compiled_index_format.h"
#include "memory_block.h"

using namespace compiled_index_format;

namespace {

// Reads `length` bytes at `offset`; false when the file gives fewer.
bool ReadAt(int fd, void* buffer, std::uint64_t length, std::uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        // pread may give fewer bytes than asked, so the loop goes on from where the last read
        // ended; a signal's interruption is retried, and an end of file before `length` bytes is a
        // failure.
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

}  // namespace

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::Open(const std::string& path,
                                                                       const FileIdentity& data,
                                                                       const FileIdentity& data6)
{
    // O_NONBLOCK: a FIFO in its place must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Failure{"none yet"};
    }
    std::unique_ptr<CompiledIndexReader> reader(new CompiledIndexReader());
    // The reader owns the descriptor from here on, so each failing return below closes it through
    // the destructor.
    reader->fd_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failure{"not a compiled index"};
    }
    return OpenRead(std::move(reader), static_cast<std::uint64_t>(info.st_size), data, data6);
}

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::OpenBytes(std::string_view bytes,
                                                                            const FileIdentity& data,
                                                                            const FileIdentity& data6)
{
    std::unique_ptr<CompiledIndexReader> reader(new CompiledIndexReader());
    // No descriptor is set here: ReadBytes and ReadHeader take fd_ >= 0 to mean a file, and
    // otherwise use memory_.
    reader->memory_ = bytes;
    return OpenRead(std::move(reader), bytes.size(), data, data6);
}

Result<std::unique_ptr<CompiledIndexReader>> CompiledIndexReader::OpenRead(
    std::unique_ptr<CompiledIndexReader> reader, std::uint64_t size, const FileIdentity& data,
    const FileIdentity& data6)
{
    // ReadHeader reads a whole IndexLayout first, so anything shorter is refused before that.
    if (size < sizeof(IndexLayout)) {
        return Failure{"not a compiled index"};
    }
    if (std::optional<std::string> wrong = reader->ReadHeader(size, data, data6)) {
        return Failure{*wrong};
    }
    if (!reader->ReadCountries()) {
        return Failure{"damaged"};
    }
    return reader;
}

bool CompiledIndexReader::ReadBytes(void* buffer, std::uint64_t length, std::uint64_t offset) const
{
    if (fd_ >= 0) {
        return ReadAt(fd_, buffer, length, offset);
    }
    // The length is compared with what remains after the offset, so that no sum can overflow: of
    // 100 bytes, 20 at offset 90 fail because only 10 remain.
    if (offset > memory_.size() || length > memory_.size() - offset) {
        return false;
    }
    std::memcpy(buffer, memory_.data() + offset, length);
    return true;
}

// Reads just the layout and the path section and compares no identities, so it can also name the
// sources of an index that Open would refuse as made from other files.
Result<std::vector<std::string>> CompiledIndexReader::SourcePaths(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Failure{std::strerror(errno)};
    }
    // This local reader is here to close the descriptor on every return.
    CompiledIndexReader reader;
    reader.fd_ = fd;
    IndexLayout layout;
    std::string paths;
    // The path section's size is limited to 65536 bytes before a string is resized to it.
    if (!ReadAt(fd, &layout, sizeof layout, 0) || !OfThisVersion(layout) || layout.pathsSize > 1 << 16) {
        return Failure{"not a compiled index of this version"};
    }
    const std::uint64_t head = Aligned(sizeof(IndexLayout) + layout.blocks * 4);
    paths.resize(layout.pathsSize);
    if (!ReadAt(fd, paths.data(), paths.size(), head + layout.paths) || paths.empty() ||
        paths.back() != '\0') {
        return Failure{"names no database files"};
    }
    std::vector<std::string> named;
    // The last byte is known to be zero, so find always succeeds and the loop ends exactly at the
    // size. The bytes "a\0b\0" give "a" at 0 and "b" at 2, then stop at 4. An empty path keeps its
    // place as an empty string.
    for (std::size_t at = 0; at < paths.size(); at = paths.find('\0', at) + 1) {
        named.emplace_back(paths.c_str() + at);
    }
    return named;
}

// Returns no value on success and the reason on failure. The cheap comparisons come first, then
// the CRC, and only then are the section offsets examined.
std::optional<std::string> CompiledIndexReader::ReadHeader(std::uint64_t fileSize, const FileIdentity& data,
                                                           const FileIdentity& data6)
{
    layout_ = std::make_unique<IndexLayout>();
    IndexLayout& layout = *layout_;
    if (!ReadBytes(&layout, sizeof layout, 0)) {
        return "cut short or malformed";
    }
    if (!OfThisVersion(layout)) {
        return "of another version or machine";
    }
    if (layout.data != data || layout.data6 != data6) {
        return "made from other files";
    }
    // Rounded up, so that a short last block has its own CRC: 10000 bytes of content make 3
    // blocks.
    const std::uint64_t blocks = (layout.contentSize + kBlockSize - 1) / kBlockSize;
    head_ = Aligned(sizeof(IndexLayout) + blocks * 4);
    // The header, CRCs and content must fill the file exactly. Testing contentSize against
    // fileSize first keeps the subtraction from wrapping, and the whole condition bounds `blocks`
    // by the file's size before blockCrcs_ is resized.
    if (layout.blocks != blocks || layout.contentSize > fileSize || head_ != fileSize - layout.contentSize) {
        return "cut short or malformed";
    }
    blockCrcs_.resize(blocks);
    // The CRC was taken with its own field 0, so it is computed over a copy with that field
    // cleared, then continued over the block CRCs. Those CRCs are thereby covered too, and can
    // vouch for the content later.
    IndexLayout unsealed = layout;
    unsealed.headerCrc = 0;
    if (!ReadBytes(blockCrcs_.data(), blocks * 4, sizeof(IndexLayout)) ||
        Crc32(blockCrcs_.data(), blocks * 4, Crc32(&unsealed, sizeof unsealed)) != layout.headerCrc) {
        return "damaged";
    }
    const std::uint64_t content = layout.contentSize;
    // Each family needs at least one segment, since a lookup takes a bucket's first segment
    // without reading its start. Fits keeps every section inside the content and aligned to 8
    // bytes.
    if (layout.segments4 == 0 || layout.segments6 == 0 ||
        !Fits(layout.starts4, layout.segments4, 4, content) ||
        !Fits(layout.answers4, layout.segments4, sizeof(Answer4), content) ||
        !Fits(layout.buckets4, kBucketEntries, 4, content) ||
        !Fits(layout.starts6, layout.segments6, 16, content) ||
        !Fits(layout.answers6, layout.segments6, sizeof(Answer6), content) ||
        !Fits(layout.buckets6, kBucketEntries, 4, content) ||
        !Fits(layout.countries, layout.countryCount, sizeof(IndexCountry), content) ||
        !Fits(layout.names, layout.namesSize, 1, content) ||
        !Fits(layout.paths, layout.pathsSize, 1, content)) {
        return "malformed";
    }
    if (fd_ >= 0) {
        // Untouched pages cost nothing; a batch touches most of them.
        content_.reset(static_cast<unsigned char*>(AllocateBlock(content)));
        if (content_ == nullptr) {
            return "too large for the memory left";
        }
        // Blocks of a file are copied into content_ and checked there, so a later change to the
        // file cannot alter a block that was already checked.
        contentAt_ = content_.get();
    } else {
        // Bytes in memory do not change under the reader: each block is
        // checked where it lies.
        contentAt_ = reinterpret_cast<const unsigned char*>(memory_.data()) + head_;
    }
    contentSize_ = content;
    // The flags start at 0: no block counts as checked until CheckBlocks has verified it.
    checked_ = std::make_unique<std::atomic<unsigned char>[]>(blocks);
    blocks_ = blocks;
    return std::nullopt;
}

bool CompiledIndexReader::ReadCountries()
{
    const IndexLayout& layout = *layout_;
    const unsigned char* table = Checked(layout.countries, layout.countryCount * sizeof(IndexCountry));
    const unsigned char* names = Checked(layout.names, layout.namesSize);
    if (table == nullptr || names == nullptr) {
        return false;
    }
    countries_.reserve(layout.countryCount);
    for (std::uint64_t at = 0; at < layout.countryCount; ++at) {
        const auto country = Load<IndexCountry>(table + at * sizeof(IndexCountry));
        // The length must be less than what remains, as the ending zero has to fit too. With 10
        // bytes of names and an offset of 7, a length of 2 puts the zero at 9, the last byte; a
        // length of 3 is refused.
        if (country.nameOffset >= layout.namesSize ||
            country.nameLength >= layout.namesSize - country.nameOffset ||
            names[country.nameOffset + country.nameLength] != '\0' || country.code2[2] != '\0' ||
            country.code3[3] != '\0') {
            return false;
        }
        // Answers point into these copied names, so countries_ must not change once lookups have
        // begun.
        Country& copy = countries_.emplace_back();
        std::memcpy(copy.code2, country.code2, sizeof copy.code2);
        std::memcpy(copy.code3, country.code3, sizeof copy.code3);
        copy.name.assign(reinterpret_cast<const char*>(names + country.nameOffset), country.nameLength);
    }
    return true;
}

CompiledIndexReader::~CompiledIndexReader()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Returns a pointer to content bytes that passed their CRC, or null. This path takes no lock;
// whatever it cannot settle, including a range over two blocks, goes to CheckBlocks. At offset
// 4000, 96 bytes stay in block 0, but 97 reach block 1.
const unsigned char* CompiledIndexReader::Checked(std::uint64_t offset, std::uint64_t length)
{
    // Mostly the bytes lie in one block that is already checked.
    const std::uint64_t block = offset / kBlockSize;
    if (!broken_.load(std::memory_order_relaxed) && length > 0 && offset < contentSize_ &&
        length <= contentSize_ - offset && (offset + length - 1) / kBlockSize == block &&
        checked_[block].load(std::memory_order_acquire) != 0) {
        return contentAt_ + offset;
    }
    return CheckBlocks(offset, length);
}

const unsigned char* CompiledIndexReader::CheckBlocks(std::uint64_t offset, std::uint64_t length)
{
    // One thread at a time loads and checks blocks, so two lookups that need the same new block do
    // not both write it.
    const std::lock_guard lock(checking_);
    // A range outside the content marks the whole reader broken, not just this request.
    if (broken_ || offset > contentSize_ || length > contentSize_ - offset) {
        broken_ = true;
        return nullptr;
    }
    // An empty range has no last byte, so it takes the block of its offset. That offset may be the
    // very end of the content, where no block exists, hence the test against blocks_ in the loop.
    const std::uint64_t last = length == 0 ? offset / kBlockSize : (offset + length - 1) / kBlockSize;
    for (std::uint64_t block = offset / kBlockSize; block <= last && block < blocks_; ++block) {
        if (checked_[block].load(std::memory_order_relaxed) == 0) {
            const std::uint64_t start = block * kBlockSize;
            // The last block may be short: with 10000 bytes of content, block 2 starts at 8192 and
            // has 1808.
            const std::uint64_t length = std::min(kBlockSize, contentSize_ - start);
            if ((content_ != nullptr && !ReadBytes(content_.get() + start, length, head_ + start)) ||
                Crc32(contentAt_ + start, length) != blockCrcs_[block]) {
                broken_ = true;
                return nullptr;
            }
            // Set only after the bytes are in place and verified. The release pairs with the
            // acquire in Checked, so a thread that sees the flag without the lock also sees the
            // bytes.
            checked_[block].store(1, std::memory_order_release);
        }
    }
    return contentAt_ + offset;
}

// Verifies every block at once rather than on demand; blocks already checked are not read again.
bool CompiledIndexReader::CheckAll() { return contentSize_ == 0 || CheckBlocks(0, contentSize_) != nullptr; }

// One family's parts of the compiled index.
struct CompiledIndexReader::FamilyParts {
    // The first three are byte offsets from the start of the content; segments is a count.
    std::uint64_t starts;
    std::uint64_t answers;
    std::uint64_t buckets;
    std::uint64_t segments;
    std::uint64_t startSize;   // bytes of one segment start
    std::uint64_t answerSize;  // bytes of one segment's answer
};

template <class Address, class ReadStart>
const unsigned char* CompiledIndexReader::SegmentAnswer(const FamilyParts& family, std::uint32_t bucket,
                                                        const Address& address, const ReadStart& readStart)
{
    // Reads the bucket's entry and the next one together. The table has one entry more than there
    // are buckets, so the last bucket has a next entry too.
    const unsigned char* entries = Checked(family.buckets + std::uint64_t{bucket} * 4, 8);
    if (entries == nullptr) {
        return nullptr;
    }
    const std::uint64_t first = Load<std::uint32_t>(entries);
    // The next bucket's first segment may start inside this bucket, so it is searched as well:
    // entries 5 and 7 give segments 5, 6 and 7, with last = 8. The sum is made in 64 bits, so it
    // cannot wrap, and is capped at the segment count.
    const std::uint64_t last =
        std::min<std::uint64_t>(Load<std::uint32_t>(entries + 4) + std::uint64_t{1}, family.segments);
    const unsigned char* starts =
        first < last ? Checked(family.starts + first * family.startSize, (last - first) * family.startSize)
                     : nullptr;
    if (starts == nullptr) {
        broken_ = true;
        return nullptr;
    }
    // The bucket's answers are fetched while its starts are searched, rather than after.
    if (family.answers + last * family.answerSize <= contentSize_) {
        // These are only hints and read nothing into the lookup; the chosen answer still goes
        // through Checked. The second hint is for the range's final byte, which may lie on another
        // cache line.
        __builtin_prefetch(contentAt_ + family.answers + first * family.answerSize);
        __builtin_prefetch(contentAt_ + family.answers + last * family.answerSize - 1);
    }
    // The number of segments in [first, last) that start at or below the
    // address. The first does, by the bucket's making, so it is not read: in
    // most buckets it is the only one, and the lookup costs one load less.
    std::uint64_t low = 1;
    std::uint64_t count = last - first - 1;
    // A binary search in which a start equal to the address counts as below it. With starts 100,
    // 200 and 300 and address 250, count is 2: 300 is above, leaving 1; 200 is not, so low becomes
    // 2 and the second segment answers.
    while (count > 0) {
        const std::uint64_t half = count / 2;
        if (!(address < readStart(starts + (low + half) * family.startSize))) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    // low is a number of segments, so the last one that starts at or below the address is at first
    // + low - 1.
    const unsigned char* answer =
        low > 0 ? Checked(family.answers + (first + low - 1) * family.answerSize, family.answerSize)
                : nullptr;
    if (answer == nullptr) {
        broken_ = true;  // a bucket's first segment always starts at or below its addresses
    }
    return answer;
}

namespace {

// What each family's lookup reads of the compiled index, and how its answer's range is filled.
template <class Address>
struct IndexFamily;

template <>
struct IndexFamily<std::uint32_t> {
    using Stored = Answer4;
    // Must agree with the element size that ReadHeader passes to Fits for this family's starts, or
    // the search would step wrongly.
    static constexpr std::uint64_t kStartSize = 4;
    static std::uint32_t Start(const unsigned char* bytes) { return Load<std::uint32_t>(bytes); }
    static void Fill(Answer* found, const Answer4& stored)
    {
        // IPv4 ranges are given in their IPv6-mapped form, so both families fill the same fields.
        found->first = MappedIPv4(stored.low);
        found->last = MappedIPv4(stored.high);
    }
};

template <>
struct IndexFamily<Address6> {
    using Stored = Answer6;
    static constexpr std::uint64_t kStartSize = 16;
    static Address6 Start(const unsigned char* bytes)
    {
        // The high half is stored first, and each half is in the machine's byte order, which
        // OfThisVersion has confirmed.
        return {Load<std::uint64_t>(bytes), Load<std::uint64_t>(bytes + 8)};
    }
    static void Fill(Answer* found, const Answer6& stored)
    {
        found->ipv6 = true;
        found->first = {stored.firstHigh, stored.firstLow};
        found->last = {stored.lastHigh, stored.lastLow};
    }
};

}  // namespace

template <class Address>
std::optional<Answer> CompiledIndexReader::FindIn(const Address& address)
{
    using Family = IndexFamily<Address>;
    using Stored = typename Family::Stored;
    const IndexLayout& l = *layout_;
    const FamilyParts parts =
        std::is_same_v<Address, std::uint32_t>
            ? FamilyParts{l.starts4, l.answers4, l.buckets4, l.segments4, Family::kStartSize, sizeof(Stored)}
            : FamilyParts{l.starts6, l.answers6, l.buckets6, l.segments6, Family::kStartSize, sizeof(Stored)};
    const unsigned char* bytes =
        SegmentAnswer(parts, AddressFamily<Address>::Bucket(address), address, &Family::Start);
    // No value means a damaged or unreadable index, while NotFound below is a real answer: the
    // address has no owner.
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto stored = Load<Stored>(bytes);
    if (stored.country == kNoOwner) {
        return Answer::Of(AnswerKind::NotFound);
    }
    // Tested after kNoOwner, whose value is beyond any real table and would otherwise be taken for
    // damage.
    if (stored.country >= countries_.size()) {
        broken_ = true;
        return std::nullopt;
    }
    const Country& country = countries_[stored.country];
    Answer found = Answer::Of(AnswerKind::Country);
    std::memcpy(found.code2, country.code2, sizeof found.code2);
    std::memcpy(found.code3, country.code3, sizeof found.code3);
    found.name = country.name.c_str();  // the reader's table, which outlives its answers
    Family::Fill(&found, stored);
    return found;
}

std::optional<Answer> CompiledIndexReader::Find(std::uint32_t address) { return FindIn(address); }

std::optional<Answer> CompiledIndexReader::Find6(Address6 address) { return FindIn(address); }
