#include "database/compiled/compiled_index_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/base/atomic_file.h"
#include "database/base/segments.h"
#include "database/compiled/compiled_index_format.h"

using namespace compiled_index_format;

namespace {

static_assert(kLargestAsName + 1 <= kBlockSize, "an AS name and its zero byte fit in one block");

class IndexFile {
public:
    IndexFile(AtomicFile& file, std::uint64_t contentOffset) : file_(file), offset_(contentOffset)
    {
        buffer_.reserve(kChunk);
    }

    // Appends `count` items at `at` of the content, after zero bytes up to
    // there; false when the content is already past it.
    template <class T>
    bool AddAt(std::uint64_t at, const T* items, std::size_t count)
    {
        if (!PadTo(at)) {
            return false;
        }
        Append(items, count * sizeof(T));
        return true;
    }

    // Appends `count` items made by `make(0)`, `make(1)`, ... at `at`, as
    // AddAt does.
    template <class T, class Make>
    bool AddEachAt(std::uint64_t at, std::size_t count, const Make& make)
    {
        if (!PadTo(at)) {
            return false;
        }
        for (std::size_t item = 0; item < count; ++item) {
            const T made = make(item);
            Append(&made, sizeof made);
        }
        return true;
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

    // Pads with zero bytes up to `at`; false when the content is past it.
    bool PadTo(std::uint64_t at)
    {
        while (size_ < at) {
            Byte(0);
        }
        return size_ == at;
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

template <class Address>
AsSegment AnswerOf(const AsRange<Address>* owner, std::uint32_t name)
{
    return owner == nullptr ? AsSegment{0, kNoName} : AsSegment{owner->asn, name};
}

// The names of the ASes that hold a range, each once, each with its zero
// byte, none running across the end of a 4 KiB block (the section begins at
// a block's start).
class AsNames {
public:
    explicit AsNames(const AsData& data) : data_(data) {}

    // Where the name of the AS that owns a segment is; kNoName for none.
    template <class Address>
    std::uint32_t Add(const AsRange<Address>* owner)
    {
        const std::string_view name = owner == nullptr ? std::string_view() : data_.NameOf(owner->asn);
        if (name.empty()) {
            return kNoName;
        }
        const auto [offset, added] = offsets_.try_emplace(owner->asn, 0);
        if (added) {
            const std::size_t room = kBlockSize - names_.size() % kBlockSize;
            if (name.size() + 1 > room) {
                names_.append(room, '\0');
            }
            offset->second = static_cast<std::uint32_t>(names_.size());
            names_.append(name);
            names_ += '\0';
        }
        return offset->second;
    }
    const std::string& Names() const { return names_; }

private:
    const AsData& data_;
    std::unordered_map<std::uint32_t, std::uint32_t> offsets_;
    std::string names_;
};

// The name of each segment's owner, kNoName for none.
template <class Address>
std::vector<std::uint32_t> NamesOf(const std::vector<const AsRange<Address>*>& owners, AsNames* names)
{
    std::vector<std::uint32_t> offsets;
    offsets.reserve(owners.size());
    for (const AsRange<Address>* owner : owners) {
        offsets.push_back(names->Add(owner));
    }
    return offsets;
}

template <class Address>
std::vector<Span<Address, AsRange<Address>>> SpansOf(const std::vector<AsRange<Address>>& ranges)
{
    std::vector<Span<Address, AsRange<Address>>> spans;
    spans.reserve(ranges.size());
    for (const AsRange<Address>& range : ranges) {
        spans.push_back({range.first, range.last, &range});
    }
    return spans;
}

// How large the parts of one kind's content are.
struct PartSizes {
    std::uint64_t segments4;
    std::uint64_t segments6;
    std::uint64_t tableCount;
    std::uint64_t namesSize;
    std::uint64_t pathsSize;
    std::uint64_t headerSize = 0;
    std::uint64_t header6Size = 0;
    std::uint32_t direct4Bits = 0;  // none
};

// The direct table of IPv4 segments that start at `starts` (see
// compiled_index_format.h), of 2^bits blocks and one entry more.
std::vector<std::uint32_t> DirectTable4(const std::vector<std::uint32_t>& starts, std::uint32_t bits)
{
    std::vector<std::uint32_t> table(DirectEntries(bits));
    const std::uint32_t shift = 32 - bits;
    std::size_t k = 0;  // the segment that holds the block's first address
    for (std::uint64_t block = 0; block < table.size(); ++block) {
        while (k + 1 < starts.size() && starts[k + 1] <= block << shift) {
            ++k;
        }
        const bool whole = k + 1 == starts.size() || starts[k + 1] >= (block + 1) << shift;
        table[block] = static_cast<std::uint32_t>(k) | (whole ? kWholeBlock : 0);
    }
    return table;
}

// Where the parts go, and so how large the content and its block table are.
// An AS index's names begin at a block's start.
IndexLayout PlanLayout(IndexKind kind, const PartSizes& parts)
{
    const KindSizes sizes = SizesOf(kind);
    IndexLayout layout{};
    layout.kind = kind;
    std::uint64_t size = 0;
    auto place = [&size](std::uint64_t bytes, std::uint64_t alignment = 8) {
        const std::uint64_t at = (size + alignment - 1) / alignment * alignment;
        size = at + bytes;
        return at;
    };
    layout.direct4Bits = parts.direct4Bits;
    layout.direct4 = place(parts.direct4Bits == 0 ? 0 : DirectEntries(parts.direct4Bits) * 4);
    layout.segments4 = parts.segments4;
    layout.starts4 = place(parts.segments4 * 4);
    layout.answers4 = place(parts.segments4 * sizes.answer4);
    layout.buckets4 = place(kBucketEntries * 4);
    layout.segments6 = parts.segments6;
    layout.starts6 = place(parts.segments6 * 16);
    layout.answers6 = place(parts.segments6 * sizes.answer6);
    layout.buckets6 = place(kBucketEntries * 4);
    layout.tableCount = parts.tableCount;
    layout.table = place(parts.tableCount * sizes.tableEntry);
    layout.namesSize = parts.namesSize;
    layout.names = place(parts.namesSize, kind == IndexKind::As ? kBlockSize : 8);
    layout.pathsSize = parts.pathsSize;
    layout.paths = place(parts.pathsSize);
    layout.headerSize = parts.headerSize;
    layout.header = place(parts.headerSize);
    layout.header6Size = parts.header6Size;
    layout.header6 = place(parts.header6Size);
    layout.contentSize = size;
    layout.blocks = (size + kBlockSize - 1) / kBlockSize;
    return layout;
}

// Writes one family's segment starts, answers (`answerOf(k)` for segment k)
// and buckets where `layout` says; false when they would land elsewhere.
template <class Parts, class AnswerOf>
bool AddFamily(IndexFile& file, const Parts& parts, const AnswerOf& answerOf, std::uint64_t starts,
               std::uint64_t answers, std::uint64_t buckets)
{
    using Stored = decltype(answerOf(0));
    return file.AddAt(starts, parts.Starts().data(), parts.Starts().size()) &&
           file.AddEachAt<Stored>(answers, parts.Owners().size(), answerOf) &&
           file.AddAt(buckets, parts.Buckets().data(), parts.Buckets().size());
}

// Writes both families of `parts` and `parts6`, each segment's answer made
// by AnswerOf from its owner and `values[k]`.
template <class Parts, class Parts6>
bool AddFamilies(IndexFile& file, const IndexLayout& layout, const Parts& parts,
                 const std::vector<std::uint32_t>& values, const Parts6& parts6,
                 const std::vector<std::uint32_t>& values6)
{
    static_assert(sizeof(IpAddress) == 16 && alignof(IpAddress) == 8,
                  "IPv6 segment starts are written as they are");
    return AddFamily(
               file, parts, [&](std::size_t k) { return AnswerOf(parts.Owners()[k], values[k]); },
               layout.starts4, layout.answers4, layout.buckets4) &&
           AddFamily(
               file, parts6, [&](std::size_t k) { return AnswerOf(parts6.Owners()[k], values6[k]); },
               layout.starts6, layout.answers6, layout.buckets6);
}

// The header in front of the content: the layout, sealed, the group CRCs
// and the block CRCs.
std::string Front(IndexLayout layout, const FileIdentity& data, const FileIdentity& data6,
                  const std::vector<std::uint32_t>& blockCrcs, std::uint64_t head)
{
    std::vector<std::uint32_t> groupCrcs;
    for (std::uint64_t first = 0; first < blockCrcs.size(); first += kCrcGroup) {
        const std::uint64_t count = std::min<std::uint64_t>(kCrcGroup, blockCrcs.size() - first);
        groupCrcs.push_back(Crc32(blockCrcs.data() + first, count * 4));
    }
    std::memcpy(layout.magic, kMagic, sizeof kMagic);
    layout.version = kVersion;
    layout.byteOrder = kByteOrder;
    layout.layoutSize = sizeof layout;
    layout.blockSize = kBlockSize;
    layout.data = data;
    layout.data6 = data6;
    layout.headerCrc = 0;
    layout.headerCrc = Crc32(groupCrcs.data(), groupCrcs.size() * 4, Crc32(&layout, sizeof layout));
    std::string front(head, '\0');
    std::memcpy(front.data(), &layout, sizeof layout);
    if (!blockCrcs.empty()) {
        std::memcpy(front.data() + sizeof layout, groupCrcs.data(), groupCrcs.size() * 4);
        std::memcpy(front.data() + BlockCrcsAt(blockCrcs.size()), blockCrcs.data(), blockCrcs.size() * 4);
    }
    return front;
}

// A compiled index is no more readable than the text files it holds: a new
// file's mode, less what any of them withholds from the group or others.
mode_t IndexMode(const std::vector<std::string>& paths)
{
    mode_t mode = NewFileMode();
    for (const std::string& path : paths) {
        struct stat info {};
        if (!path.empty() && ::stat(path.c_str(), &info) == 0) {
            mode &= info.st_mode | S_IRWXU;
        }
    }
    return mode;
}

// The paths as the compiled index names them, each ended by a zero byte.
std::string PathsPart(const std::vector<std::string>& paths)
{
    std::string part;
    for (const std::string& path : paths) {
        part += path;
        part += '\0';
    }
    return part;
}

// The paths of the text files a compiled index of `kind` names: data.dat's
// and data6.dat's, or asn.dat's.
std::vector<std::string> PathsOf(IndexKind kind, const IndexSources& sources)
{
    if (kind == IndexKind::As) {
        return {sources.dataPath};
    }
    return {sources.dataPath, sources.data6Path};
}

// Writes a compiled index of `layout` through a temporary file and a rename:
// the content by `addContent`, the text files' paths and headers, then the
// header in front, with the files' identities.
template <class AddContent>
Status WriteIndexFile(const std::string& path, const IndexLayout& layout, const IndexSources& sources,
                      const AddContent& addContent)
{
    const std::vector<std::string> paths = PathsOf(layout.kind, sources);
    const std::uint64_t head = ContentAt(layout.blocks);
    Result<std::unique_ptr<AtomicFile>> created = AtomicFile::Create(path);
    if (!created) {
        return created.Why();
    }
    IndexFile file(**created, head);
    const std::string pathsPart = PathsPart(paths);
    const bool complete = addContent(file) && file.AddAt(layout.paths, pathsPart.data(), pathsPart.size()) &&
                          file.AddAt(layout.header, sources.header.data(), sources.header.size()) &&
                          file.AddAt(layout.header6, sources.header6.data(), sources.header6.size()) &&
                          file.Finish() && file.Size() == layout.contentSize &&
                          file.BlockCrcs().size() == layout.blocks;
    if (!complete) {
        return Failure{file.FailureMessage().empty()
                           ? "cannot write " + path + ": the compiled index did not come out as planned"
                           : file.FailureMessage()};
    }
    if (const Status written =
            (*created)->WriteAt(0, Front(layout, sources.data, sources.data6, file.BlockCrcs(), head));
        !written) {
        return written;
    }
    return (*created)->Commit(IndexMode(paths));
}

}  // namespace

Status WriteCompiledIndex(const std::string& path, const RangeIndex& index, const RangeIndex6& index6,
                          const IndexSources& sources)
{
    const std::vector<std::string> paths = PathsOf(IndexKind::Countries, sources);
    // What each segment answers, and the countries it names.
    IndexCountries countries;
    const auto& parts = index.Parts();
    const std::vector<std::uint32_t> countries4 = CountriesOf(parts.Owners(), &countries);
    const auto& parts6 = index6.Parts();
    const std::vector<std::uint32_t> countries6 = CountriesOf(parts6.Owners(), &countries);
    if (parts.Starts().empty() || parts.Starts().front() != 0 || parts.Starts().size() >= kWholeBlock) {
        return Failure{"cannot write " + path + ": the IPv4 segments do not fit a compiled index"};
    }
    const std::vector<std::uint32_t> direct4 = DirectTable4(parts.Starts(), kDirect4Bits);
    const IndexLayout layout = PlanLayout(
        IndexKind::Countries, {parts.Starts().size(), parts6.Starts().size(), countries.Countries().size(),
                               countries.Names().size(), PathsPart(paths).size(), sources.header.size(),
                               sources.header6.size(), kDirect4Bits});
    return WriteIndexFile(path, layout, sources, [&](IndexFile& file) {
        return file.AddAt(layout.direct4, direct4.data(), direct4.size()) &&
               AddFamilies(file, layout, parts, countries4, parts6, countries6) &&
               file.AddAt(layout.table, countries.Countries().data(), countries.Countries().size()) &&
               file.AddAt(layout.names, countries.Names().data(), countries.Names().size());
    });
}

Status WriteCompiledAsIndex(const std::string& path, const AsData& data, const FileIdentity& asn,
                            const std::string& asnPath)
{
    IndexSources sources;
    sources.data = asn;
    sources.dataPath = asnPath;
    const std::vector<std::string> paths = PathsOf(IndexKind::As, sources);
    const SegmentIndex<std::uint32_t, AsRange<std::uint32_t>> parts(SpansOf(data.ranges4));
    const SegmentIndex<IpAddress, AsRange<IpAddress>> parts6(SpansOf(data.ranges6));
    AsNames names(data);
    const std::vector<std::uint32_t> names4 = NamesOf(parts.Owners(), &names);
    const std::vector<std::uint32_t> names6 = NamesOf(parts6.Owners(), &names);
    const IndexLayout layout = PlanLayout(IndexKind::As, {parts.Starts().size(), parts6.Starts().size(), 0,
                                                          names.Names().size(), PathsPart(paths).size()});
    return WriteIndexFile(path, layout, sources, [&](IndexFile& file) {
        return AddFamilies(file, layout, parts, names4, parts6, names6) &&
               file.AddAt(layout.names, names.Names().data(), names.Names().size());
    });
}
