#include "image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "atomic_file.h"

namespace {

constexpr char kMagic[8] = {'T', 'V', 'X', 'I', 'M', 'G', '1', '\0'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kBlockSize = 1 << 12;
constexpr std::uint64_t kBucketEntries = std::uint64_t{kBuckets} + 1;
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// What a segment answers: its owner's range and country, so that a lookup
// reads one entry next to the segment starts it searched. No owner: country
// kNoOwner.
struct Answer4 {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t country;
};

struct Answer6 {
    std::uint64_t firstHigh;
    std::uint64_t firstLow;
    std::uint64_t lastHigh;
    std::uint64_t lastLow;
    std::uint32_t country;
    std::uint32_t padding;
};

// One distinct country of either family: its codes and name. The table is
// small enough to be checked whole when the image is opened.
struct ImageCountry {
    std::uint32_t nameOffset;  // in the names, which end each name with a zero byte
    std::uint32_t nameLength;
    char code2[3];
    char code3[4];
    char padding;
};

template <class T>
T Load(const unsigned char* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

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

constexpr std::uint64_t Aligned(std::uint64_t offset) { return (offset + 7) & ~std::uint64_t{7}; }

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
    ImageFile(AtomicFile& file, std::uint64_t contentOffset) : file_(file), offset_(contentOffset)
    {
        buffer_.reserve(kChunk);
    }

    // Appends `count` items at the next multiple of 8; returns their offset
    // in the content.
    template <class T>
    std::uint64_t Add(const T* items, std::size_t count)
    {
        const std::uint64_t at = Align();
        Append(items, count * sizeof(T));
        return at;
    }

    // Appends `count` items made by `make(0)`, `make(1)`, ... at the next
    // multiple of 8; returns their offset in the content.
    template <class T, class Make>
    std::uint64_t AddEach(std::size_t count, const Make& make)
    {
        const std::uint64_t at = Align();
        for (std::size_t item = 0; item < count; ++item) {
            const T made = make(item);
            Append(&made, sizeof made);
        }
        return at;
    }

    // Writes what is buffered; false when the file would not take it.
    bool Finish()
    {
        TakeCrc();
        if (size_ % kBlockSize != 0) {
            blockCrcs_.push_back(blockCrc_);
        }
        return Flush();
    }

    std::uint64_t Size() const { return size_; }
    const std::vector<std::uint32_t>& BlockCrcs() const { return blockCrcs_; }
    // Why the file would not take the content; empty when it did.
    const std::string& Failed() const { return failure_; }

private:
    static constexpr std::size_t kChunk = 1 << 16;

    // Pads to the next multiple of 8 and returns it.
    std::uint64_t Align()
    {
        while (size_ % 8 != 0) {
            Byte(0);
        }
        return size_;
    }

    void Append(const void* items, std::size_t total)
    {
        const auto* bytes = static_cast<const unsigned char*>(items);
        for (std::size_t done = 0; done < total;) {
            const std::size_t room =
                std::min<std::uint64_t>(kBlockSize - size_ % kBlockSize, kChunk - buffer_.size());
            const std::size_t take = std::min(room, total - done);
            buffer_.insert(buffer_.end(), bytes + done, bytes + done + take);
            Advance(take);
            done += take;
        }
    }

    void Byte(unsigned char byte)
    {
        buffer_.push_back(byte);
        Advance(1);
    }

    // Counts the last `length` bytes of the buffer in; a block that they
    // complete gets its CRC.
    void Advance(std::size_t length)
    {
        size_ += length;
        if (size_ % kBlockSize == 0) {
            TakeCrc();
            blockCrcs_.push_back(blockCrc_);
            blockCrc_ = 0;
        }
        if (buffer_.size() == kChunk) {
            Flush();
        }
    }

    // Takes the buffered bytes not yet in a CRC into the block's CRC.
    void TakeCrc()
    {
        blockCrc_ = Crc32(buffer_.data() + crcFrom_, buffer_.size() - crcFrom_, blockCrc_);
        crcFrom_ = buffer_.size();
    }

    bool Flush()
    {
        TakeCrc();
        crcFrom_ = 0;
        if (!failed_) {
            const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
            const Status written = file_.WriteAt(static_cast<off_t>(offset_), bytes);
            failed_ = !written;
            if (failed_) {
                failure_ = written.Message();
            }
            offset_ += buffer_.size();
        }
        buffer_.clear();
        return !failed_;
    }

    AtomicFile& file_;
    std::uint64_t offset_;
    std::vector<unsigned char> buffer_;
    std::uint64_t size_ = 0;
    std::uint32_t blockCrc_ = 0;
    std::size_t crcFrom_ = 0;  // where in the buffer the bytes not yet in blockCrc_ begin
    std::vector<std::uint32_t> blockCrcs_;
    bool failed_ = false;
    std::string failure_;
};

// Each distinct country (codes and name) once, and each distinct name once,
// with its zero byte. The names must outlive it: the records' own names do.
class ImageCountries {
public:
    std::uint32_t Add(const char* code2, const char* code3, std::string_view name)
    {
        const auto [offset, newName] =
            nameOffsets_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (newName) {
            names_.append(name);
            names_ += '\0';
        }
        ImageCountry country{};
        for (std::size_t at = 0; at + 1 < sizeof country.code2 && code2[at] != '\0'; ++at) {
            country.code2[at] = code2[at];
        }
        for (std::size_t at = 0; at + 1 < sizeof country.code3 && code3[at] != '\0'; ++at) {
            country.code3[at] = code3[at];
        }
        country.nameOffset = offset->second;
        country.nameLength = static_cast<std::uint32_t>(name.size());
        Key key{};
        std::memcpy(&key.codes, country.code2, sizeof country.code2 + sizeof country.code3);
        key.nameOffset = country.nameOffset;
        const auto [found, added] = indexes_.try_emplace(key, static_cast<std::uint32_t>(countries_.size()));
        if (added) {
            countries_.push_back(country);
        }
        return found->second;
    }
    const std::vector<ImageCountry>& Countries() const { return countries_; }
    const std::string& Names() const { return names_; }

private:
    struct Key {
        std::uint64_t codes;  // the two codes' 7 bytes
        std::uint32_t nameOffset;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const
        {
            return std::hash<std::uint64_t>{}(key.codes * 0x9E3779B97F4A7C15u ^ key.nameOffset);
        }
    };
    std::vector<ImageCountry> countries_;
    std::unordered_map<Key, std::uint32_t, KeyHash> indexes_;
    std::string names_;
    std::unordered_map<std::string_view, std::uint32_t> nameOffsets_;
};

// The country of each segment's owner in the table, kNoOwner for none.
template <class Record>
std::vector<std::uint32_t> CountriesOf(const std::vector<const Record*>& owners, ImageCountries* countries)
{
    std::vector<std::uint32_t> indexes;
    indexes.reserve(owners.size());
    for (const Record* owner : owners) {
        indexes.push_back(owner == nullptr
                              ? kNoOwner
                              : countries->Add(owner->code2, owner->code3, std::string_view(owner->name)));
    }
    return indexes;
}

Answer4 AnswerOf(const CountryRange* owner, std::uint32_t country)
{
    return owner == nullptr ? Answer4{0, 0, kNoOwner} : Answer4{owner->low, owner->high, country};
}

Answer6 AnswerOf(const Range6* owner, std::uint32_t country)
{
    return owner == nullptr
               ? Answer6{0, 0, 0, 0, kNoOwner, 0}
               : Answer6{owner->first.high, owner->first.low, owner->last.high, owner->last.low, country, 0};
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
    std::uint64_t starts4, answers4, buckets4, segments4;
    std::uint64_t starts6, answers6, buckets6, segments6;
    std::uint64_t countries, countryCount;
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
    return {static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec,
            1};
}

namespace {

// Where the parts go, and so how large the content and its block table are.
ImageLayout PlanLayout(std::uint64_t segments4, std::uint64_t segments6, const ImageCountries& countries)
{
    ImageLayout layout{};
    std::uint64_t size = 0;
    auto place = [&size](std::uint64_t bytes) {
        const std::uint64_t at = Aligned(size);
        size = at + bytes;
        return at;
    };
    layout.segments4 = segments4;
    layout.starts4 = place(segments4 * 4);
    layout.answers4 = place(segments4 * sizeof(Answer4));
    layout.buckets4 = place(kBucketEntries * 4);
    layout.segments6 = segments6;
    layout.starts6 = place(segments6 * 16);
    layout.answers6 = place(segments6 * sizeof(Answer6));
    layout.buckets6 = place(kBucketEntries * 4);
    layout.countryCount = countries.Countries().size();
    layout.countries = place(layout.countryCount * sizeof(ImageCountry));
    layout.namesSize = countries.Names().size();
    layout.names = place(layout.namesSize);
    layout.contentSize = size;
    layout.blocks = (size + kBlockSize - 1) / kBlockSize;
    return layout;
}

// Writes one family's segment starts, answers and buckets where `starts`,
// `answers` and `buckets` say; false when they would land elsewhere.
template <class Parts>
bool AddFamily(ImageFile& file, const Parts& parts, const std::vector<std::uint32_t>& countries,
               std::uint64_t starts, std::uint64_t answers, std::uint64_t buckets)
{
    using Answer = decltype(AnswerOf(parts.Owners()[0], 0));
    return file.Add(parts.Starts().data(), parts.Starts().size()) == starts &&
           file.AddEach<Answer>(
               parts.Owners().size(),
               [&](std::size_t at) { return AnswerOf(parts.Owners()[at], countries[at]); }) == answers &&
           file.Add(parts.Buckets().data(), parts.Buckets().size()) == buckets;
}

// The header in front of the content: the layout, sealed, and the block CRCs.
std::string Front(ImageLayout layout, const FileIdentity& data, const FileIdentity& data6,
                  const std::vector<std::uint32_t>& blockCrcs, std::uint64_t head)
{
    std::memcpy(layout.magic, kMagic, sizeof kMagic);
    layout.version = kVersion;
    layout.byteOrder = kByteOrder;
    layout.layoutSize = sizeof layout;
    layout.blockSize = kBlockSize;
    layout.data = data;
    layout.data6 = data6;
    layout.headerCrc = 0;
    layout.headerCrc = Crc32(blockCrcs.data(), blockCrcs.size() * 4, Crc32(&layout, sizeof layout));
    std::string front(head, '\0');
    std::memcpy(front.data(), &layout, sizeof layout);
    if (!blockCrcs.empty()) {
        std::memcpy(front.data() + sizeof layout, blockCrcs.data(), blockCrcs.size() * 4);
    }
    return front;
}

}  // namespace

Status WriteImage(const std::string& path, const RangeIndex& index, const RangeIndex6& index6,
                  const FileIdentity& data, const FileIdentity& data6)
{
    // What each segment answers, and the countries it names.
    ImageCountries countries;
    const auto& parts = index.Parts();
    const std::vector<std::uint32_t> countries4 = CountriesOf(parts.Owners(), &countries);
    const auto& parts6 = index6.Parts();
    const std::vector<std::uint32_t> countries6 = CountriesOf(parts6.Owners(), &countries);
    static_assert(sizeof(Address6) == 16 && alignof(Address6) == 8,
                  "IPv6 segment starts are written as they are");
    const ImageLayout layout = PlanLayout(parts.Starts().size(), parts6.Starts().size(), countries);
    const std::uint64_t head = Aligned(sizeof layout + layout.blocks * 4);

    Result<std::unique_ptr<AtomicFile>> created = AtomicFile::Create(path);
    if (!created) {
        return Failure{created.Message()};
    }
    ImageFile file(**created, head);
    const bool placed =
        AddFamily(file, parts, countries4, layout.starts4, layout.answers4, layout.buckets4) &&
        AddFamily(file, parts6, countries6, layout.starts6, layout.answers6, layout.buckets6) &&
        file.Add(countries.Countries().data(), countries.Countries().size()) == layout.countries &&
        file.Add(countries.Names().data(), countries.Names().size()) == layout.names;
    const bool complete = placed && file.Finish() && file.Size() == layout.contentSize &&
                          file.BlockCrcs().size() == layout.blocks;
    if (!complete) {
        return Failure{file.Failed().empty()
                           ? "cannot write " + path + ": the image did not come out as planned"
                           : file.Failed()};
    }
    if (const Status written = (*created)->WriteAt(0, Front(layout, data, data6, file.BlockCrcs(), head));
        !written) {
        return written;
    }
    return (*created)->Commit();
}

Result<std::unique_ptr<ImageReader>> ImageReader::Open(const std::string& path, const FileIdentity& data,
                                                       const FileIdentity& data6)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure{"none yet"};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) < sizeof(ImageLayout)) {
        ::close(fd);
        return Failure{"not an image"};
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        return Failure{"cannot be mapped"};
    }
    std::unique_ptr<ImageReader> reader(new ImageReader());
    reader->map_ = static_cast<const unsigned char*>(map);
    reader->size_ = size;

    ImageLayout layout;
    std::memcpy(&layout, map, sizeof layout);
    if (std::memcmp(layout.magic, kMagic, sizeof kMagic) != 0 || layout.version != kVersion ||
        layout.byteOrder != kByteOrder || layout.layoutSize != sizeof(ImageLayout) ||
        layout.blockSize != kBlockSize) {
        return Failure{"of another version or machine"};
    }
    if (layout.data != data || layout.data6 != data6) {
        return Failure{"made from other files"};
    }
    const std::uint64_t blocks = (layout.contentSize + kBlockSize - 1) / kBlockSize;
    const std::uint64_t head = Aligned(sizeof(ImageLayout) + blocks * 4);
    if (layout.blocks != blocks || layout.contentSize > size || head != size - layout.contentSize) {
        return Failure{"cut short or malformed"};
    }
    const auto* blockCrcs = reinterpret_cast<const std::uint32_t*>(reader->map_ + sizeof(ImageLayout));
    ImageLayout unsealed = layout;
    unsealed.headerCrc = 0;
    if (Crc32(blockCrcs, blocks * 4, Crc32(&unsealed, sizeof unsealed)) != layout.headerCrc) {
        return Failure{"damaged"};
    }
    const std::uint64_t content = layout.contentSize;
    if (layout.segments4 == 0 || layout.segments6 == 0 ||
        !Fits(layout.starts4, layout.segments4, 4, content) ||
        !Fits(layout.answers4, layout.segments4, sizeof(Answer4), content) ||
        !Fits(layout.buckets4, kBucketEntries, 4, content) ||
        !Fits(layout.starts6, layout.segments6, 16, content) ||
        !Fits(layout.answers6, layout.segments6, sizeof(Answer6), content) ||
        !Fits(layout.buckets6, kBucketEntries, 4, content) ||
        !Fits(layout.countries, layout.countryCount, sizeof(ImageCountry), content) ||
        !Fits(layout.names, layout.namesSize, 1, content)) {
        return Failure{"malformed"};
    }
    reader->layout_ = reinterpret_cast<const ImageLayout*>(reader->map_);
    reader->blockCrcs_ = blockCrcs;
    reader->content_ = reader->map_ + head;
    reader->contentSize_ = content;
    reader->checked_.assign(blocks, 0);
    if (!reader->ReadCountries()) {
        return Failure{"damaged"};
    }
    return reader;
}

bool ImageReader::ReadCountries()
{
    const ImageLayout& layout = *layout_;
    const unsigned char* table = Checked(layout.countries, layout.countryCount * sizeof(ImageCountry));
    const unsigned char* names = Checked(layout.names, layout.namesSize);
    if (table == nullptr || names == nullptr) {
        return false;
    }
    countries_.reserve(layout.countryCount);
    for (std::uint64_t at = 0; at < layout.countryCount; ++at) {
        const auto country = Load<ImageCountry>(table + at * sizeof(ImageCountry));
        if (country.nameOffset >= layout.namesSize ||
            country.nameLength >= layout.namesSize - country.nameOffset ||
            names[country.nameOffset + country.nameLength] != '\0' || country.code2[2] != '\0' ||
            country.code3[3] != '\0') {
            return false;
        }
        CountryRange range{};
        std::memcpy(range.code2, country.code2, sizeof range.code2);
        std::memcpy(range.code3, country.code3, sizeof range.code3);
        range.name = const_cast<char*>(reinterpret_cast<const char*>(names + country.nameOffset));
        countries_.push_back(range);
        nameLengths_.push_back(country.nameLength);
    }
    return true;
}

ImageReader::~ImageReader()
{
    if (map_ != nullptr) {
        ::munmap(const_cast<unsigned char*>(map_), size_);
    }
}

const unsigned char* ImageReader::Checked(std::uint64_t offset, std::uint64_t length)
{
    // Mostly the bytes lie in one block that is already checked.
    const std::uint64_t block = offset / kBlockSize;
    if (!broken_ && length > 0 && offset < contentSize_ && length <= contentSize_ - offset &&
        (offset + length - 1) / kBlockSize == block && checked_[block] != 0) {
        return content_ + offset;
    }
    return CheckBlocks(offset, length);
}

const unsigned char* ImageReader::CheckBlocks(std::uint64_t offset, std::uint64_t length)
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

// One family's parts of the image.
struct ImageReader::Family {
    std::uint64_t starts;
    std::uint64_t answers;
    std::uint64_t buckets;
    std::uint64_t segments;
    std::uint64_t startSize;   // bytes of one segment start
    std::uint64_t answerSize;  // bytes of one segment's answer
};

template <class Address, class ReadStart>
const unsigned char* ImageReader::SegmentAnswer(const Family& family, std::uint32_t bucket,
                                                const Address& address, const ReadStart& readStart)
{
    const unsigned char* entries = Checked(family.buckets + std::uint64_t{bucket} * 4, 8);
    if (entries == nullptr) {
        return nullptr;
    }
    const std::uint64_t first = Load<std::uint32_t>(entries);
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
        __builtin_prefetch(content_ + family.answers + first * family.answerSize);
        __builtin_prefetch(content_ + family.answers + last * family.answerSize - 1);
    }
    // The number of segments in [first, last) that start at or below the
    // address. The first does, by the bucket's making, so it is not read: in
    // most buckets it is the only one, and the lookup costs one load less.
    std::uint64_t low = 1;
    std::uint64_t count = last - first - 1;
    while (count > 0) {
        const std::uint64_t half = count / 2;
        if (!(address < readStart(starts + (low + half) * family.startSize))) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    const unsigned char* answer =
        low > 0 ? Checked(family.answers + (first + low - 1) * family.answerSize, family.answerSize)
                : nullptr;
    broken_ =
        broken_ || answer == nullptr;  // a bucket's first segment always starts at or below its addresses
    return answer;
}

const CountryRange* ImageReader::CountryOf(std::uint32_t index)
{
    if (index >= countries_.size()) {
        broken_ = true;
        return nullptr;
    }
    return &countries_[index];
}

std::optional<const CountryRange*> ImageReader::Find(std::uint32_t address)
{
    const ImageLayout& l = *layout_;
    const Family family{l.starts4, l.answers4, l.buckets4, l.segments4, 4, sizeof(Answer4)};
    const unsigned char* bytes =
        SegmentAnswer(family, AddressFamily<std::uint32_t>::Bucket(address), address,
                      [](const unsigned char* start) { return Load<std::uint32_t>(start); });
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto answer = Load<Answer4>(bytes);
    if (answer.country == kNoOwner) {
        return static_cast<const CountryRange*>(nullptr);
    }
    const CountryRange* country = CountryOf(answer.country);
    if (country == nullptr) {
        return std::nullopt;
    }
    record_ = *country;
    record_.low = answer.low;
    record_.high = answer.high;
    return &record_;
}

std::optional<const Range6*> ImageReader::Find6(Address6 address)
{
    const ImageLayout& l = *layout_;
    const Family family{l.starts6, l.answers6, l.buckets6, l.segments6, 16, sizeof(Answer6)};
    const unsigned char* bytes = SegmentAnswer(
        family, AddressFamily<Address6>::Bucket(address), address, [](const unsigned char* start) {
            return Address6{Load<std::uint64_t>(start), Load<std::uint64_t>(start + 8)};
        });
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto answer = Load<Answer6>(bytes);
    if (answer.country == kNoOwner) {
        return static_cast<const Range6*>(nullptr);
    }
    const CountryRange* country = CountryOf(answer.country);
    if (country == nullptr) {
        return std::nullopt;
    }
    record6_.first = {answer.firstHigh, answer.firstLow};
    record6_.last = {answer.lastHigh, answer.lastLow};
    std::memcpy(record6_.code2, country->code2, sizeof record6_.code2);
    std::memcpy(record6_.code3, country->code3, sizeof record6_.code3);
    record6_.name.assign(country->name, nameLengths_[answer.country]);
    return &record6_;
}
