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
constexpr std::uint64_t kBlockSize = 1 << 16;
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

// Builds the content while remembering where each part starts.
class ContentWriter {
public:
    template <class T>
    std::uint64_t Add(const T* items, std::size_t count)
    {
        const std::uint64_t offset = Aligned(bytes_.size());
        bytes_.resize(offset + count * sizeof(T));
        if (count > 0) {
            std::memcpy(bytes_.data() + offset, items, count * sizeof(T));
        }
        return offset;
    }

    // Each distinct name once, with its zero byte.
    std::uint32_t Name(std::string_view name)
    {
        const auto [found, added] = nameOffsets_.try_emplace(std::string(name), static_cast<std::uint32_t>(names_.size()));
        if (added) {
            names_.append(name);
            names_ += '\0';
        }
        return found->second;
    }

    const std::string& Names() const { return names_; }
    std::vector<unsigned char>& Bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::string names_;
    std::unordered_map<std::string, std::uint32_t> nameOffsets_;
};

template <class Record, class Owners>
std::vector<std::uint32_t> OwnerIndexes(const Owners& owners, std::vector<const Record*>* records)
{
    std::unordered_map<const Record*, std::uint32_t> indexes;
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
// 64 KiB block of the content, padding to 8 bytes, and the content.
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
    ImageLayout layout{};
    std::memcpy(layout.magic, kMagic, sizeof kMagic);
    layout.version = kVersion;
    layout.byteOrder = kByteOrder;
    layout.layoutSize = sizeof layout;
    layout.blockSize = kBlockSize;
    layout.data = data;
    layout.data6 = data6;

    ContentWriter content;
    {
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
            record.nameOffset = content.Name(std::string_view(range->name, record.nameLength));
            std::memcpy(record.code2, range->code2, sizeof record.code2);
            std::memcpy(record.code3, range->code3, sizeof record.code3);
            records.push_back(record);
        }
        layout.starts4 = content.Add(parts.Starts().data(), parts.Starts().size());
        layout.owners4 = content.Add(ownerIndexes.data(), ownerIndexes.size());
        layout.buckets4 = content.Add(parts.Buckets().data(), parts.Buckets().size());
        layout.records4 = content.Add(records.data(), records.size());
        layout.segments4 = parts.Starts().size();
        layout.ranges4 = records.size();
    }
    {
        const auto& parts = index6.Parts();
        std::vector<const Range6*> owners;
        const std::vector<std::uint32_t> ownerIndexes = OwnerIndexes(parts.Owners(), &owners);
        std::vector<Record6> records;
        records.reserve(owners.size());
        for (const Range6* range : owners) {
            Record6 record{};
            record.firstHigh = range->first.high;
            record.firstLow = range->first.low;
            record.lastHigh = range->last.high;
            record.lastLow = range->last.low;
            record.nameLength = static_cast<std::uint32_t>(range->name.size());
            record.nameOffset = content.Name(range->name);
            std::memcpy(record.code2, range->code2, sizeof record.code2);
            std::memcpy(record.code3, range->code3, sizeof record.code3);
            records.push_back(record);
        }
        std::vector<std::uint64_t> starts;
        starts.reserve(2 * parts.Starts().size());
        for (const Address6& start : parts.Starts()) {
            starts.push_back(start.high);
            starts.push_back(start.low);
        }
        layout.starts6 = content.Add(starts.data(), starts.size());
        layout.owners6 = content.Add(ownerIndexes.data(), ownerIndexes.size());
        layout.buckets6 = content.Add(parts.Buckets().data(), parts.Buckets().size());
        layout.records6 = content.Add(records.data(), records.size());
        layout.segments6 = parts.Starts().size();
        layout.ranges6 = records.size();
    }
    layout.names = content.Add(content.Names().data(), content.Names().size());
    layout.namesSize = content.Names().size();

    std::vector<unsigned char>& bytes = content.Bytes();
    layout.contentSize = bytes.size();
    layout.blocks = (bytes.size() + kBlockSize - 1) / kBlockSize;
    std::vector<std::uint32_t> blockCrcs(layout.blocks);
    for (std::uint64_t block = 0; block < layout.blocks; ++block) {
        const std::uint64_t start = block * kBlockSize;
        blockCrcs[block] = Crc32(bytes.data() + start, std::min(kBlockSize, bytes.size() - start));
    }
    layout.headerCrc = 0;
    layout.headerCrc = Crc32(blockCrcs.data(), blockCrcs.size() * 4, Crc32(&layout, sizeof layout));

    std::vector<unsigned char> head(Aligned(sizeof layout + blockCrcs.size() * 4));
    std::memcpy(head.data(), &layout, sizeof layout);
    if (!blockCrcs.empty()) {
        std::memcpy(head.data() + sizeof layout, blockCrcs.data(), blockCrcs.size() * 4);
    }

    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool written = true;
    for (const auto* part : {&head, &bytes}) {
        std::size_t done = 0;
        while (written && done < part->size()) {
            const ssize_t wrote = ::write(fd, part->data() + done, part->size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            written = wrote > 0;
            done += written ? static_cast<std::size_t>(wrote) : 0;
        }
    }
    const int writeError = written ? 0 : errno;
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

std::size_t ImageReader::Ranges() const
{
    return layout_->ranges4;
}

std::size_t ImageReader::Ranges6() const
{
    return layout_->ranges6;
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

std::optional<const CountryRange*> ImageReader::Find(std::uint32_t address)
{
    const ImageLayout& layout = *layout_;
    const unsigned char* bucket = Checked(layout.buckets4 + std::uint64_t{address >> 16} * 4, 8);
    if (bucket == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t first = Load<std::uint32_t>(bucket);
    const std::uint64_t last = std::min<std::uint64_t>(Load<std::uint32_t>(bucket + 4) + 1, layout.segments4);
    const unsigned char* starts = first < last ? Checked(layout.starts4 + first * 4, (last - first) * 4) : nullptr;
    if (starts == nullptr) {
        broken_ = true;
        return std::nullopt;
    }
    // The last segment in [first, last) that starts at or below the address.
    std::uint64_t low = 0;
    std::uint64_t count = last - first;
    while (count > 0) {
        const std::uint64_t half = count / 2;
        if (Load<std::uint32_t>(starts + (low + half) * 4) <= address) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (low == 0) {
        broken_ = true;  // a bucket always starts at or below its addresses
        return std::nullopt;
    }
    const unsigned char* owner = Checked(layout.owners4 + (first + low - 1) * 4, 4);
    if (owner == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t index = Load<std::uint32_t>(owner);
    if (index == kNoOwner) {
        return static_cast<const CountryRange*>(nullptr);
    }
    const unsigned char* bytes =
        index < layout.ranges4 ? Checked(layout.records4 + std::uint64_t{index} * sizeof(Record4), sizeof(Record4))
                               : nullptr;
    if (bytes == nullptr) {
        broken_ = true;
        return std::nullopt;
    }
    const auto record = Load<Record4>(bytes);
    const unsigned char* name = record.nameOffset < layout.namesSize && record.nameLength < layout.namesSize -
                                                                                                record.nameOffset
                                    ? Checked(layout.names + record.nameOffset, std::uint64_t{record.nameLength} + 1)
                                    : nullptr;
    if (name == nullptr || name[record.nameLength] != '\0' || record.code2[2] != '\0' || record.code3[3] != '\0') {
        broken_ = true;
        return std::nullopt;
    }
    record_.low = record.low;
    record_.high = record.high;
    std::memcpy(record_.code2, record.code2, sizeof record_.code2);
    std::memcpy(record_.code3, record.code3, sizeof record_.code3);
    // Read only: the command never writes through a record's name.
    record_.name = const_cast<char*>(reinterpret_cast<const char*>(name));
    return &record_;
}

std::optional<const Range6*> ImageReader::Find6(Address6 address)
{
    const ImageLayout& layout = *layout_;
    const unsigned char* bucket = Checked(layout.buckets6 + (address.high >> 48) * 4, 8);
    if (bucket == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t first = Load<std::uint32_t>(bucket);
    const std::uint64_t last = std::min<std::uint64_t>(Load<std::uint32_t>(bucket + 4) + 1, layout.segments6);
    const unsigned char* starts = first < last ? Checked(layout.starts6 + first * 16, (last - first) * 16) : nullptr;
    if (starts == nullptr) {
        broken_ = true;
        return std::nullopt;
    }
    std::uint64_t low = 0;
    std::uint64_t count = last - first;
    while (count > 0) {
        const std::uint64_t half = count / 2;
        const unsigned char* start = starts + (low + half) * 16;
        if (Address6{Load<std::uint64_t>(start), Load<std::uint64_t>(start + 8)} <= address) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (low == 0) {
        broken_ = true;
        return std::nullopt;
    }
    const unsigned char* owner = Checked(layout.owners6 + (first + low - 1) * 4, 4);
    if (owner == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t index = Load<std::uint32_t>(owner);
    if (index == kNoOwner) {
        return static_cast<const Range6*>(nullptr);
    }
    const unsigned char* bytes =
        index < layout.ranges6 ? Checked(layout.records6 + std::uint64_t{index} * sizeof(Record6), sizeof(Record6))
                               : nullptr;
    if (bytes == nullptr) {
        broken_ = true;
        return std::nullopt;
    }
    const auto record = Load<Record6>(bytes);
    const unsigned char* name = record.nameOffset < layout.namesSize && record.nameLength < layout.namesSize -
                                                                                                record.nameOffset
                                    ? Checked(layout.names + record.nameOffset, std::uint64_t{record.nameLength} + 1)
                                    : nullptr;
    if (name == nullptr || name[record.nameLength] != '\0' || record.code2[2] != '\0' || record.code3[3] != '\0') {
        broken_ = true;
        return std::nullopt;
    }
    record6_.first = {record.firstHigh, record.firstLow};
    record6_.last = {record.lastHigh, record.lastLow};
    std::memcpy(record6_.code2, record.code2, sizeof record6_.code2);
    std::memcpy(record6_.code3, record.code3, sizeof record6_.code3);
    record6_.name.assign(reinterpret_cast<const char*>(name), record.nameLength);
    return &record6_;
}
