#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = {'T', 'V', 'X', 'I', 'M', 'G', '1', '\0'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kBlockSize = 1 << 12;
constexpr std::uint64_t kBucketEntries = (1u << 16) + 1;
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

struct Record4 {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t nameOffset;  // in the names, which end each name with a zero byte
    std::uint32_t nameLength;
    char code2[3];
    char code3[4];
    char padding;
};

struct Record6 {
    std::uint64_t firstHigh;
    std::uint64_t firstLow;
    std::uint64_t lastHigh;
    std::uint64_t lastLow;
    std::uint32_t nameOffset;
    std::uint32_t nameLength;
    char code2[3];
    char code3[4];
    char padding;
};

std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc = 0)
{
    const auto* p = static_cast<const Bytef*>(bytes);
    while (length > 0) {
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, chunk));
        p += chunk;
        length -= chunk;
    }
    return crc;
}

constexpr std::uint64_t Aligned(std::uint64_t offset)
{
    return (offset + 7) & ~std::uint64_t{7};
}

// A section of `count` elements of `size` bytes lies within the content and
// is aligned.
bool Fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t contentSize)
{
    return offset % 8 == 0 && offset <= contentSize && count <= (contentSize - offset) / size;
}

// Writes the file in one pass: the content through a small buffer, with the
// CRC-32 of each block taken on the way, then the header in front. Nothing
// the size of the content is held in memory.
class ImageFile {
public:
    ImageFile(int fd, std::uint64_t contentOffset) : fd_(fd), offset_(contentOffset) { buffer_.reserve(kChunk); }

    // Appends `count` items at the next multiple of 8; returns their offset
    // in the content.
    template <class T>
    std::uint64_t Add(const T* items, std::size_t count)
    {
        while (size_ % 8 != 0) {
            Byte(0);
        }
        const std::uint64_t at = size_;
        const auto* bytes = reinterpret_cast<const unsigned char*>(items);
        for (std::size_t done = 0, total = count * sizeof(T); done < total;) {
            const std::size_t room = std::min<std::uint64_t>(kBlockSize - size_ % kBlockSize, kChunk - buffer_.size());
            const std::size_t take = std::min(room, total - done);
            buffer_.insert(buffer_.end(), bytes + done, bytes + done + take);
            Advance(take);
            done += take;
        }
        return at;
    }

    // Writes what is buffered; false when the file would not take it.
    bool Finish()
    {
        if (size_ % kBlockSize != 0) {
            blockCrcs_.push_back(blockCrc_);
        }
        return Flush();
    }

    std::uint64_t Size() const { return size_; }
    const std::vector<std::uint32_t>& BlockCrcs() const { return blockCrcs_; }
    bool Failed() const { return failed_; }

private:
    static constexpr std::size_t kChunk = 1 << 16;

    void Byte(unsigned char byte)
    {
        buffer_.push_back(byte);
        Advance(1);
    }

    // Takes the last `length` bytes of the buffer into the block's CRC.
    void Advance(std::size_t length)
    {
        blockCrc_ = Crc32(buffer_.data() + buffer_.size() - length, length, blockCrc_);
        size_ += length;
        if (size_ % kBlockSize == 0) {
            blockCrcs_.push_back(blockCrc_);
            blockCrc_ = 0;
        }
        if (buffer_.size() == kChunk) {
            Flush();
        }
    }

    bool Flush()
    {
        std::size_t done = 0;
        while (!failed_ && done < buffer_.size()) {
            const ssize_t wrote = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                           static_cast<off_t>(offset_));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            failed_ = wrote <= 0;
            if (!failed_) {
                done += static_cast<std::size_t>(wrote);
                offset_ += static_cast<std::uint64_t>(wrote);
            }
        }
        buffer_.clear();
        return !failed_;
    }

    int fd_;
    std::uint64_t offset_;
    std::vector<unsigned char> buffer_;
    std::uint64_t size_ = 0;
    std::uint32_t blockCrc_ = 0;
    std::vector<std::uint32_t> blockCrcs_;
    bool failed_ = false;
};

// Each distinct name once, with its zero byte. The names must outlive it: the
// records' own names do.
class NameTable {
public:
    std::uint32_t Add(std::string_view name)
    {
        const auto [found, added] = offsets_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (added) {
            names_.append(name);
            names_ += '\0';
        }
        return found->second;
    }
    const std::string& Names() const { return names_; }

private:
    std::string names_;
    std::unordered_map<std::string_view, std::uint32_t> offsets_;
};

template <class Record, class Owners>
std::vector<std::uint32_t> OwnerIndexes(const Owners& owners, std::vector<const Record*>* records)
{
    std::unordered_map<const Record*, std::uint32_t> indexes;
    indexes.reserve(owners.size());
    std::vector<std::uint32_t> result;
    result.reserve(owners.size());
    for (const Record* owner : owners) {
        if (owner == nullptr) {
            result.push_back(kNoOwner);
            continue;
        }
        const auto [found, added] = indexes.try_emplace(owner, static_cast<std::uint32_t>(records->size()));
        if (added) {
            records->push_back(owner);
        }
        result.push_back(found->second);
    }
    return result;
}

}  // namespace

// The header of an image file. The file is this header, the CRC-32 of each
// 4 KiB block of the content, padding to 8 bytes, and the content.
struct ImageLayout {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byteOrder;
    std::uint32_t layoutSize;
    std::uint32_t blockSize;
    FileIdentity data;
    FileIdentity data6;
    std::uint64_t contentSize;
    std::uint64_t blocks;
    std::uint64_t starts4, owners4, buckets4, records4, segments4, ranges4;
    std::uint64_t starts6, owners6, buckets6, records6, segments6, ranges6;
    std::uint64_t names, namesSize;
    std::uint32_t headerCrc;  // of this layout, with this field 0, and the block CRCs
    std::uint32_t padding;
};

FileIdentity IdentityOf(const char* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0) {
        return FileIdentity{};
    }
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec, info.st_ctim.tv_nsec, 1};
}

bool WriteImage(const std::string& path, const RangeIndex& index, const RangeIndex6& index6, const FileIdentity& data,
                const FileIdentity& data6, std::string* error)
{
    // The records that own a segment, and their names.
    NameTable names;
    const auto& parts = index.Parts();
    std::vector<const CountryRange*> owners;
    const std::vector<std::uint32_t> ownerIndexes = OwnerIndexes(parts.Owners(), &owners);
    std::vector<Record4> records;
    records.reserve(owners.size());
    for (const CountryRange* range : owners) {
        Record4 record{};
        record.low = range->low;
        record.high = range->high;
        record.nameLength = static_cast<std::uint32_t>(std::strlen(range->name));
        record.nameOffset = names.Add(std::string_view(range->name, record.nameLength));
        std::memcpy(record.code2, range->code2, sizeof record.code2);
        std::memcpy(record.code3, range->code3, sizeof record.code3);
        records.push_back(record);
    }
    const auto& parts6 = index6.Parts();
    std::vector<const Range6*> owners6;
    const std::vector<std::uint32_t> ownerIndexes6 = OwnerIndexes(parts6.Owners(), &owners6);
    std::vector<Record6> records6;
    records6.reserve(owners6.size());
    for (const Range6* range : owners6) {
        Record6 record{};
        record.firstHigh = range->first.high;
        record.firstLow = range->first.low;
        record.lastHigh = range->last.high;
        record.lastLow = range->last.low;
        record.nameLength = static_cast<std::uint32_t>(range->name.size());
        record.nameOffset = names.Add(range->name);
        std::memcpy(record.code2, range->code2, sizeof record.code2);
        std::memcpy(record.code3, range->code3, sizeof record.code3);
        records6.push_back(record);
    }
    static_assert(sizeof(Address6) == 16 && alignof(Address6) == 8, "IPv6 segment starts are written as they are");

    // Where the parts go, and so how large the content and its block table are.
    ImageLayout layout{};
    std::uint64_t size = 0;
    auto place = [&size](std::uint64_t bytes) {
        const std::uint64_t at = Aligned(size);
        size = at + bytes;
        return at;
    };
    layout.segments4 = parts.Starts().size();
    layout.ranges4 = records.size();
    layout.starts4 = place(layout.segments4 * 4);
    layout.owners4 = place(layout.segments4 * 4);
    layout.buckets4 = place(kBucketEntries * 4);
    layout.records4 = place(records.size() * sizeof(Record4));
    layout.segments6 = parts6.Starts().size();
    layout.ranges6 = records6.size();
    layout.starts6 = place(layout.segments6 * 16);
    layout.owners6 = place(layout.segments6 * 4);
    layout.buckets6 = place(kBucketEntries * 4);
    layout.records6 = place(records6.size() * sizeof(Record6));
    layout.namesSize = names.Names().size();
    layout.names = place(layout.namesSize);
    layout.contentSize = size;
    layout.blocks = (size + kBlockSize - 1) / kBlockSize;
    const std::uint64_t head = Aligned(sizeof layout + layout.blocks * 4);

    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ImageFile file(fd, head);
    const bool placed = file.Add(parts.Starts().data(), parts.Starts().size()) == layout.starts4 &&
                        file.Add(ownerIndexes.data(), ownerIndexes.size()) == layout.owners4 &&
                        file.Add(parts.Buckets().data(), parts.Buckets().size()) == layout.buckets4 &&
                        file.Add(records.data(), records.size()) == layout.records4 &&
                        file.Add(parts6.Starts().data(), parts6.Starts().size()) == layout.starts6 &&
                        file.Add(ownerIndexes6.data(), ownerIndexes6.size()) == layout.owners6 &&
                        file.Add(parts6.Buckets().data(), parts6.Buckets().size()) == layout.buckets6 &&
                        file.Add(records6.data(), records6.size()) == layout.records6 &&
                        file.Add(names.Names().data(), names.Names().size()) == layout.names;
    bool written = placed && file.Finish() && file.Size() == layout.contentSize &&
                   file.BlockCrcs().size() == layout.blocks;

    std::memcpy(layout.magic, kMagic, sizeof kMagic);
    layout.version = kVersion;
    layout.byteOrder = kByteOrder;
    layout.layoutSize = sizeof layout;
    layout.blockSize = kBlockSize;
    layout.data = data;
    layout.data6 = data6;
    layout.headerCrc = 0;
    layout.headerCrc = Crc32(file.BlockCrcs().data(), file.BlockCrcs().size() * 4, Crc32(&layout, sizeof layout));
    std::vector<unsigned char> front(head);
    std::memcpy(front.data(), &layout, sizeof layout);
    if (!file.BlockCrcs().empty()) {
        std::memcpy(front.data() + sizeof layout, file.BlockCrcs().data(), file.BlockCrcs().size() * 4);
    }
    written = written && ::pwrite(fd, front.data(), front.size(), 0) == static_cast<ssize_t>(front.size());
    const int writeError = written ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && written) {
        written = false;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = std::strerror(writeError != 0 ? writeError : errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<ImageReader> ImageReader::Open(const std::string& path, const FileIdentity& data,
                                               const FileIdentity& data6, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = "none yet";
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) < sizeof(ImageLayout)) {
        ::close(fd);
        *why = "not an image";
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        *why = "cannot be mapped";
        return nullptr;
    }
    std::unique_ptr<ImageReader> reader(new ImageReader());
    reader->map_ = static_cast<const unsigned char*>(map);
    reader->size_ = size;

    ImageLayout layout;
    std::memcpy(&layout, map, sizeof layout);
    if (std::memcmp(layout.magic, kMagic, sizeof kMagic) != 0 || layout.version != kVersion ||
        layout.byteOrder != kByteOrder || layout.layoutSize != sizeof(ImageLayout) || layout.blockSize != kBlockSize) {
        *why = "of another version or machine";
        return nullptr;
    }
    if (layout.data != data || layout.data6 != data6) {
        *why = "made from other files";
        return nullptr;
    }
    const std::uint64_t blocks = (layout.contentSize + kBlockSize - 1) / kBlockSize;
    const std::uint64_t head = Aligned(sizeof(ImageLayout) + blocks * 4);
    if (layout.blocks != blocks || layout.contentSize > size || head != size - layout.contentSize) {
        *why = "cut short or malformed";
        return nullptr;
    }
    const auto* blockCrcs = reinterpret_cast<const std::uint32_t*>(reader->map_ + sizeof(ImageLayout));
    ImageLayout unsealed = layout;
    unsealed.headerCrc = 0;
    if (Crc32(blockCrcs, blocks * 4, Crc32(&unsealed, sizeof unsealed)) != layout.headerCrc) {
        *why = "damaged";
        return nullptr;
    }
    const std::uint64_t content = layout.contentSize;
    if (layout.segments4 == 0 || layout.segments6 == 0 || !Fits(layout.starts4, layout.segments4, 4, content) ||
        !Fits(layout.owners4, layout.segments4, 4, content) || !Fits(layout.buckets4, kBucketEntries, 4, content) ||
        !Fits(layout.records4, layout.ranges4, sizeof(Record4), content) ||
        !Fits(layout.starts6, layout.segments6, 16, content) || !Fits(layout.owners6, layout.segments6, 4, content) ||
        !Fits(layout.buckets6, kBucketEntries, 4, content) ||
        !Fits(layout.records6, layout.ranges6, sizeof(Record6), content) ||
        !Fits(layout.names, layout.namesSize, 1, content)) {
        *why = "malformed";
        return nullptr;
    }
    reader->layout_ = reinterpret_cast<const ImageLayout*>(reader->map_);
    reader->blockCrcs_ = blockCrcs;
    reader->content_ = reader->map_ + head;
    reader->contentSize_ = content;
    reader->checked_.assign(blocks, 0);
    return reader;
}

ImageReader::~ImageReader()
{
    if (map_ != nullptr) {
        ::munmap(const_cast<unsigned char*>(map_), size_);
    }
}

const unsigned char* ImageReader::Checked(std::uint64_t offset, std::uint64_t length)
{
    if (broken_ || offset > contentSize_ || length > contentSize_ - offset) {
        broken_ = true;
        return nullptr;
    }
    const std::uint64_t last = length == 0 ? offset / kBlockSize : (offset + length - 1) / kBlockSize;
    for (std::uint64_t block = offset / kBlockSize; block <= last && block < checked_.size(); ++block) {
        if (checked_[block] == 0) {
            const std::uint64_t start = block * kBlockSize;
            if (Crc32(content_ + start, std::min(kBlockSize, contentSize_ - start)) != blockCrcs_[block]) {
                broken_ = true;
                return nullptr;
            }
            checked_[block] = 1;
        }
    }
    return content_ + offset;
}

namespace {

template <class T>
T Load(const unsigned char* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// One family's parts of the image.
struct ImageReader::Family {
    std::uint64_t starts;
    std::uint64_t owners;
    std::uint64_t buckets;
    std::uint64_t records;
    std::uint64_t segments;
    std::uint64_t ranges;
    std::uint64_t startSize;   // bytes of one segment start
    std::uint64_t recordSize;  // bytes of one record
};

template <class Address, class ReadStart>
const unsigned char* ImageReader::Owner(const Family& family, std::uint32_t bucket, const Address& address,
                                        const ReadStart& readStart, bool* none)
{
    const unsigned char* entries = Checked(family.buckets + std::uint64_t{bucket} * 4, 8);
    if (entries == nullptr) {
        return nullptr;
    }
    const std::uint64_t first = Load<std::uint32_t>(entries);
    const std::uint64_t last = std::min<std::uint64_t>(Load<std::uint32_t>(entries + 4) + std::uint64_t{1}, family.segments);
    const unsigned char* starts =
        first < last ? Checked(family.starts + first * family.startSize, (last - first) * family.startSize) : nullptr;
    if (starts == nullptr) {
        broken_ = true;
        return nullptr;
    }
    // The number of segments in [first, last) that start at or below the address.
    std::uint64_t low = 0;
    std::uint64_t count = last - first;
    while (count > 0) {
        const std::uint64_t half = count / 2;
        if (!(address < readStart(starts + (low + half) * family.startSize))) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    const unsigned char* owner = low > 0 ? Checked(family.owners + (first + low - 1) * 4, 4) : nullptr;
    if (owner == nullptr) {
        broken_ = true;  // a bucket's first segment always starts at or below its addresses
        return nullptr;
    }
    const std::uint32_t index = Load<std::uint32_t>(owner);
    *none = index == kNoOwner;
    if (*none) {
        return owner;
    }
    const unsigned char* record = index < family.ranges ? Checked(family.records + std::uint64_t{index} * family.recordSize,
                                                                  family.recordSize)
                                                        : nullptr;
    broken_ = broken_ || record == nullptr;
    return record;
}

const char* ImageReader::Name(std::uint32_t offset, std::uint32_t length, const char* code2, const char* code3)
{
    const ImageLayout& layout = *layout_;
    const unsigned char* name = offset < layout.namesSize && length < layout.namesSize - offset
                                    ? Checked(layout.names + offset, std::uint64_t{length} + 1)
                                    : nullptr;
    if (name == nullptr || name[length] != '\0' || code2[2] != '\0' || code3[3] != '\0') {
        broken_ = true;
        return nullptr;
    }
    return reinterpret_cast<const char*>(name);
}

std::optional<const CountryRange*> ImageReader::Find(std::uint32_t address)
{
    const ImageLayout& l = *layout_;
    const Family family{l.starts4, l.owners4, l.buckets4, l.records4, l.segments4, l.ranges4, 4, sizeof(Record4)};
    bool none = false;
    const unsigned char* bytes = Owner(family, address >> 16, address,
                                       [](const unsigned char* start) { return Load<std::uint32_t>(start); }, &none);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    if (none) {
        return static_cast<const CountryRange*>(nullptr);
    }
    const auto record = Load<Record4>(bytes);
    const char* name = Name(record.nameOffset, record.nameLength, record.code2, record.code3);
    if (name == nullptr) {
        return std::nullopt;
    }
    record_.low = record.low;
    record_.high = record.high;
    std::memcpy(record_.code2, record.code2, sizeof record_.code2);
    std::memcpy(record_.code3, record.code3, sizeof record_.code3);
    record_.name = const_cast<char*>(name);  // read only: the command never writes through a record's name
    return &record_;
}

std::optional<const Range6*> ImageReader::Find6(Address6 address)
{
    const ImageLayout& l = *layout_;
    const Family family{l.starts6, l.owners6, l.buckets6, l.records6, l.segments6, l.ranges6, 16, sizeof(Record6)};
    bool none = false;
    const unsigned char* bytes = Owner(
        family, static_cast<std::uint32_t>(address.high >> 48), address,
        [](const unsigned char* start) { return Address6{Load<std::uint64_t>(start), Load<std::uint64_t>(start + 8)}; },
        &none);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    if (none) {
        return static_cast<const Range6*>(nullptr);
    }
    const auto record = Load<Record6>(bytes);
    const char* name = Name(record.nameOffset, record.nameLength, record.code2, record.code3);
    if (name == nullptr) {
        return std::nullopt;
    }
    record6_.first = {record.firstHigh, record.firstLow};
    record6_.last = {record.lastHigh, record.lastLow};
    std::memcpy(record6_.code2, record.code2, sizeof record6_.code2);
    std::memcpy(record6_.code3, record.code3, sizeof record6_.code3);
    record6_.name.assign(name, record.nameLength);
    return &record6_;
}
