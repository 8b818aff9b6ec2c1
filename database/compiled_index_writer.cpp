#include "compiled_index_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atomic_file.h"
#include "compiled_index_format.h"

using namespace compiled_index_format;

namespace {

class IndexFile {
public:
    IndexFile(AtomicFile& file, std::uint64_t contentOffset) : file_(file), offset_(contentOffset)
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
    const std::string& FailureMessage() const { return failure_; }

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
class IndexCountries {
public:
    std::uint32_t Add(const char* code2, const char* code3, std::string_view name)
    {
        const auto [offset, newName] =
            nameOffsets_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (newName) {
            names_.append(name);
            names_ += '\0';
        }
        IndexCountry country{};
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
    const std::vector<IndexCountry>& Countries() const { return countries_; }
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
    std::vector<IndexCountry> countries_;
    std::unordered_map<Key, std::uint32_t, KeyHash> indexes_;
    std::string names_;
    std::unordered_map<std::string_view, std::uint32_t> nameOffsets_;
};

// The country of each segment's owner in the table, kNoOwner for none.
template <class Record>
std::vector<std::uint32_t> CountriesOf(const std::vector<const Record*>& owners, IndexCountries* countries)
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

// Where the parts go, and so how large the content and its block table are.
IndexLayout PlanLayout(std::uint64_t segments4, std::uint64_t segments6, const IndexCountries& countries,
                       std::uint64_t pathsSize)
{
    IndexLayout layout{};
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
    layout.countries = place(layout.countryCount * sizeof(IndexCountry));
    layout.namesSize = countries.Names().size();
    layout.names = place(layout.namesSize);
    layout.pathsSize = pathsSize;
    layout.paths = place(pathsSize);
    layout.contentSize = size;
    layout.blocks = (size + kBlockSize - 1) / kBlockSize;
    return layout;
}

// Writes one family's segment starts, answers and buckets where `starts`,
// `answers` and `buckets` say; false when they would land elsewhere.
template <class Parts>
bool AddFamily(IndexFile& file, const Parts& parts, const std::vector<std::uint32_t>& countries,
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
std::string Front(IndexLayout layout, const FileIdentity& data, const FileIdentity& data6,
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

// A compiled index is no more readable than the databases it holds: a new
// file's mode, less what either database withholds from the group or others.
mode_t IndexMode(const std::string& dataPath, const std::string& data6Path)
{
    mode_t mode = NewFileMode();
    for (const std::string* path : {&dataPath, &data6Path}) {
        struct stat info {};
        if (!path->empty() && ::stat(path->c_str(), &info) == 0) {
            mode &= info.st_mode | S_IRWXU;
        }
    }
    return mode;
}

}  // namespace

Status WriteCompiledIndex(const std::string& path, const RangeIndex& index, const RangeIndex6& index6,
                          const FileIdentity& data, const FileIdentity& data6, const std::string& dataPath,
                          const std::string& data6Path)
{
    std::string paths = dataPath;
    paths += '\0';
    paths += data6Path;
    paths += '\0';
    // What each segment answers, and the countries it names.
    IndexCountries countries;
    const auto& parts = index.Parts();
    const std::vector<std::uint32_t> countries4 = CountriesOf(parts.Owners(), &countries);
    const auto& parts6 = index6.Parts();
    const std::vector<std::uint32_t> countries6 = CountriesOf(parts6.Owners(), &countries);
    static_assert(sizeof(Address6) == 16 && alignof(Address6) == 8,
                  "IPv6 segment starts are written as they are");
    const IndexLayout layout =
        PlanLayout(parts.Starts().size(), parts6.Starts().size(), countries, paths.size());
    const std::uint64_t head = Aligned(sizeof layout + layout.blocks * 4);

    Result<std::unique_ptr<AtomicFile>> created = AtomicFile::Create(path);
    if (!created) {
        return Failure{created.Message()};
    }
    IndexFile file(**created, head);
    const bool placed =
        AddFamily(file, parts, countries4, layout.starts4, layout.answers4, layout.buckets4) &&
        AddFamily(file, parts6, countries6, layout.starts6, layout.answers6, layout.buckets6) &&
        file.Add(countries.Countries().data(), countries.Countries().size()) == layout.countries &&
        file.Add(countries.Names().data(), countries.Names().size()) == layout.names &&
        file.Add(paths.data(), paths.size()) == layout.paths;
    const bool complete = placed && file.Finish() && file.Size() == layout.contentSize &&
                          file.BlockCrcs().size() == layout.blocks;
    if (!complete) {
        return Failure{file.FailureMessage().empty()
                           ? "cannot write " + path + ": the compiled index did not come out as planned"
                           : file.FailureMessage()};
    }
    if (const Status written = (*created)->WriteAt(0, Front(layout, data, data6, file.BlockCrcs(), head));
        !written) {
        return written;
    }
    return (*created)->Commit(IndexMode(dataPath, data6Path));
}
