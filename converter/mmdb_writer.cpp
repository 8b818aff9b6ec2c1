#include "mmdb_writer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// The data section's types (the MaxMind DB format, "Output Data Section").
enum class Type : unsigned {
    Pointer = 1,
    String = 2,
    Uint16 = 5,
    Uint32 = 6,
    Map = 7,
    Uint64 = 9,
    Array = 11
};

// Writes `value`'s lowest `size` bytes (at most 8) at `out`, the highest
// first, and returns the end of what it wrote.
char* PutNumber(char* out, std::uint64_t value, std::size_t size)
{
    for (std::size_t byte = 0; byte < size; ++byte) {
        *out++ = static_cast<char>((value >> (8 * (size - 1 - byte))) & 0xFF);
    }
    return out;
}

void AppendNumber(std::string* out, std::uint64_t value, std::size_t size)
{
    char bytes[8];
    out->append(bytes, PutNumber(bytes, value, size));
}

// Writes the values of the data section and of the metadata, big-endian.
class Encoder {
public:
    std::string bytes;

    void Control(Type type, std::size_t size)
    {
        const auto number = static_cast<unsigned>(type);
        const unsigned first = number <= 7 ? number << 5 : 0;
        std::size_t extra = 0;
        std::size_t rest = 0;
        if (size < 29) {
            bytes += static_cast<char>(first | size);
        } else if (size < 29 + 256) {
            bytes += static_cast<char>(first | 29);
            extra = 1;
            rest = size - 29;
        } else if (size < 285 + 65536) {
            bytes += static_cast<char>(first | 30);
            extra = 2;
            rest = size - 285;
        } else {
            bytes += static_cast<char>(first | 31);
            extra = 3;
            rest = size - 65821;
        }
        if (number > 7) {
            bytes += static_cast<char>(number - 7);
        }
        AppendNumber(&bytes, rest, extra);
    }

    void String(std::string_view text)
    {
        Control(Type::String, text.size());
        bytes += text;
    }

    void Unsigned(Type type, std::uint64_t value)
    {
        std::size_t size = 0;
        while (size < 8 && (value >> (8 * size)) != 0) {
            ++size;
        }
        Control(type, size);
        AppendNumber(&bytes, value, size);
    }

    // A pointer to the value at `offset` in the data section (below 2^32).
    void Pointer(std::uint64_t offset)
    {
        // Each size of pointer starts where the one before ends.
        constexpr std::uint64_t kStarts[] = {0, 2048, 2048 + (1u << 19), 2048 + (1u << 19) + (1u << 27)};
        std::size_t size = 0;
        while (size < 3 && offset >= kStarts[size + 1]) {
            ++size;
        }
        const std::uint64_t value = offset - kStarts[size];
        const auto pointer = static_cast<unsigned>(Type::Pointer) << 5 | size << 3;
        // The top three bits of the value go in the control byte, but for the largest pointers.
        bytes += static_cast<char>(size == 3 ? pointer : pointer | value >> (8 * (size + 1)));
        AppendNumber(&bytes, value, size + 1);
    }

    void Map(std::size_t pairs) { Control(Type::Map, pairs); }
    void Array(std::size_t items) { Control(Type::Array, items); }
};

// A network's record, as GeoLite2-Country lays it out.
std::string CountryRecord(const CountryNetwork& network)
{
    Encoder out;
    out.bytes.reserve(96 + 2 * (network.code2.size() + network.name.size()));
    out.Map(2);
    for (const char* key : {"country", "registered_country"}) {
        out.String(key);
        out.Map(2);
        out.String("iso_code");
        out.String(network.code2);
        out.String("names");
        out.Map(1);
        out.String("en");
        out.String(network.name);
    }
    return out.bytes;
}

// The keys of the records, each written once where records point at them.
enum class MmdbKey : std::size_t { Asn, Organization, Country, Registered, IsoCode, Names, En };
constexpr const char* kMmdbKeys[] = {"autonomous_system_number",
                                     "autonomous_system_organization",
                                     "country",
                                     "registered_country",
                                     "iso_code",
                                     "names",
                                     "en"};

// The data section: each distinct record once, numbered in the order first
// asked for. Without an AS, each country's record is whole (CountryRecord);
// with one, the keys, each country's map and each AS's name are written once
// and the records point at them, which keeps the records of many ASes small.
class DataSection {
public:
    explicit DataSection(bool pointers) : pointers_(pointers)
    {
        if (pointers_) {
            for (std::size_t key = 0; key < std::size(kMmdbKeys); ++key) {
                keys_[key] = out_.bytes.size();
                out_.String(kMmdbKeys[key]);
            }
        }
    }

    // The number of the record of what `network` answers.
    std::size_t RecordOf(const ExportNetwork& network)
    {
        const std::size_t country = network.country != nullptr ? CountryOf(*network.country) + 1 : 0;
        const std::uint32_t asn = network.as != nullptr ? network.as->asn : 0;
        const auto [at, added] = records_.try_emplace(std::uint64_t{country} << 32 | asn, offsets_.size());
        if (added) {
            offsets_.push_back(pointers_ ? WriteRecord(network, country)
                                         : WriteCountryRecord(*network.country));
        }
        return at->second;
    }

    const std::vector<std::uint64_t>& Offsets() const { return offsets_; }
    const std::string& Bytes() const { return out_.bytes; }

private:
    // The number of a country among those seen, by code and name; with
    // pointers, its map written the first time.
    std::size_t CountryOf(const CountryNetwork& network)
    {
        const auto [at, added] = countries_.try_emplace(
            std::pair<std::string_view, std::string_view>(network.code2, network.name), countries_.size());
        if (added && pointers_) {
            countryMaps_.push_back(out_.bytes.size());
            out_.Map(2);
            out_.Pointer(Key(MmdbKey::IsoCode));
            out_.String(network.code2);
            out_.Pointer(Key(MmdbKey::Names));
            out_.Map(1);
            out_.Pointer(Key(MmdbKey::En));
            out_.String(network.name);
        }
        return at->second;
    }

    // The offset of an AS's name, written the first time.
    std::uint64_t NameOf(const CountryNetwork& as)
    {
        const auto [at, added] = names_.try_emplace(as.asn, out_.bytes.size());
        if (added) {
            out_.String(as.name);
        }
        return at->second;
    }

    std::uint64_t WriteCountryRecord(const CountryNetwork& network)
    {
        const std::uint64_t begin = out_.bytes.size();
        out_.bytes += CountryRecord(network);
        return begin;
    }

    // The record of a network with pointers, after the name it points at:
    // its AS, then its country (`country`: its number + 1; 0: none). Gives
    // its offset.
    std::uint64_t WriteRecord(const ExportNetwork& network, std::size_t country)
    {
        const bool named = network.as != nullptr && !network.as->name.empty();
        const std::uint64_t name = named ? NameOf(*network.as) : 0;
        const std::uint64_t begin = out_.bytes.size();
        out_.Map((network.as != nullptr ? 1 : 0) + (named ? 1 : 0) + (country != 0 ? 2 : 0));
        if (network.as != nullptr) {
            out_.Pointer(Key(MmdbKey::Asn));
            out_.Unsigned(Type::Uint32, network.as->asn);
        }
        if (named) {
            out_.Pointer(Key(MmdbKey::Organization));
            out_.Pointer(name);
        }
        if (country != 0) {
            for (const MmdbKey key : {MmdbKey::Country, MmdbKey::Registered}) {
                out_.Pointer(Key(key));
                out_.Pointer(countryMaps_[country - 1]);
            }
        }
        return begin;
    }

    // Where a key is written.
    std::uint64_t Key(MmdbKey key) const { return keys_[static_cast<std::size_t>(key)]; }

    bool pointers_;
    Encoder out_;
    std::uint64_t keys_[std::size(kMmdbKeys)] = {};
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> countries_;  // views of the networks
    std::vector<std::uint64_t> countryMaps_;
    std::unordered_map<std::uint32_t, std::uint64_t> names_;
    std::unordered_map<std::uint64_t, std::size_t> records_;  // country number + 1 and AS number
    std::vector<std::uint64_t> offsets_;
};

// A span of the 128-bit space and the record it points at.
struct TreeSpan {
    IpAddress first;
    IpAddress last;
    std::size_t data;
};

constexpr IpAddress kIPv4First{0, 0};

// A record of the tree before numbering: a node, no data, or a record of the
// data section. A tree of 2^32 nodes or more is refused before the indexes
// are read, since no record size holds its numbers.
enum class Points : std::uint8_t { Node, Nothing, Data };
struct Record {
    Points points = Points::Nothing;
    std::uint32_t index = 0;
};

// The address with bit `bit` (0: the highest of 128) set.
IpAddress WithBit(IpAddress address, unsigned bit)
{
    (bit < 64 ? address.high : address.low) |= std::uint64_t{1} << (63 - bit % 64);
    return address;
}

// The last address of the network of `first` with `prefix` bits: its host
// bits set.
IpAddress LastOf(IpAddress first, unsigned prefix)
{
    const auto hostBits = [](unsigned networkBits) {
        return networkBits >= 64 ? std::uint64_t{0} : ~std::uint64_t{0} >> networkBits;
    };
    return {first.high | hostBits(prefix), first.low | hostBits(prefix >= 64 ? prefix - 64 : 0)};
}

// Builds the tree of the spans, depth first, each node before its children,
// so the root is node 0. A network that one span covers, or none touches, is
// a record, not a node.
class TreeBuilder {
public:
    explicit TreeBuilder(const std::vector<TreeSpan>& spans) : spans_(spans) {}

    std::vector<std::array<Record, 2>> Build()
    {
        // The way to IPv4's place and a few nodes for each span: most trees
        // need no more room than this.
        nodes_.reserve(128 + 8 * spans_.size());
        Grow({0, 0}, 0, 0, spans_.size());
        return std::move(nodes_);
    }

private:
    // The record of the network of `first` with `prefix` bits, which spans
    // lo up to hi touch (the spans are in order and apart, so those that
    // touch a network follow one another).
    Record Grow(IpAddress first, unsigned prefix, std::size_t lo, std::size_t hi)
    {
        const IpAddress last = LastOf(first, prefix);
        if (prefix == 96 && first == kFirstMapped) {
            return ipv4_;  // ::ffff:0:0/96 is IPv4 again
        }
        // The way to ::/96 and ::ffff:0:0/96 is always made of nodes.
        const bool onWay = prefix < 96 && first.high == 0 && !(kLastMapped < first || last < kFirstMapped);
        if (prefix > 0 && !onWay) {
            if (lo == hi) {
                return Keep({}, prefix, first);
            }
            if (hi - lo == 1 && !(first < spans_[lo].first) && !(spans_[lo].last < last)) {
                return Keep({Points::Data, static_cast<std::uint32_t>(spans_[lo].data)}, prefix, first);
            }
        }
        const IpAddress middle = WithBit(first, prefix);
        const auto begin = spans_.begin();
        // The spans from `split` on begin in the upper half; the one before
        // may reach into it.
        const auto split = static_cast<std::size_t>(
            std::partition_point(begin + lo, begin + hi,
                                 [&](const TreeSpan& s) { return s.first < middle; }) -
            begin);
        const std::size_t upperFrom = split > lo && !(spans_[split - 1].last < middle) ? split - 1 : split;
        const std::size_t node = nodes_.size();
        nodes_.emplace_back();
        const Record left = Grow(first, prefix + 1, lo, split);
        const Record right = Grow(middle, prefix + 1, upperFrom, hi);
        nodes_[node] = {left, right};
        return Keep({Points::Node, static_cast<std::uint32_t>(node)}, prefix, first);
    }

    // Notes the record of ::/96, which ::ffff:0:0/96 points at too.
    Record Keep(Record record, unsigned prefix, IpAddress first)
    {
        if (prefix == 96 && first == kIPv4First) {
            ipv4_ = record;
        }
        return record;
    }

    const std::vector<TreeSpan>& spans_;
    std::vector<std::array<Record, 2>> nodes_;
    Record ipv4_;
};

// The spans of the networks in the 128-bit space, each with the number of
// its record in `data`.
std::vector<TreeSpan> SpansOf(const std::vector<ExportNetwork>& networks, DataSection* data)
{
    std::vector<TreeSpan> spans;
    spans.reserve(networks.size());
    for (const ExportNetwork& network : networks) {
        if (network.IsIPv4()) {
            // IPv4 lies in ::/96, as MaxMind DB files hold it.
            spans.push_back(
                {{0, IPv4Number(network.first)}, {0, IPv4Number(network.last)}, data->RecordOf(network)});
            continue;
        }
        IpAddress first = network.first;
        if (!(kLastMapped < first)) {
            // ::/96 through ::ffff:0:0/96 hold IPv4: what lies beyond stays.
            if (!(kLastMapped < network.last)) {
                continue;
            }
            first = Next(kLastMapped);
        }
        spans.push_back({first, network.last, data->RecordOf(network)});
    }
    std::sort(spans.begin(), spans.end(),
              [](const TreeSpan& a, const TreeSpan& b) { return a.first < b.first; });
    return spans;
}

// The metadata section: its marker and map.
std::string Metadata(const MmdbMetadata& metadata, std::size_t nodes, unsigned recordSize)
{
    Encoder out;
    out.bytes.reserve(320 + metadata.databaseType.size() + metadata.description.size());
    out.bytes = "\xAB\xCD\xEFMaxMind.com";
    out.Map(9);
    out.String("binary_format_major_version");
    out.Unsigned(Type::Uint16, 2);
    out.String("binary_format_minor_version");
    out.Unsigned(Type::Uint16, 0);
    out.String("build_epoch");
    out.Unsigned(Type::Uint64, metadata.buildEpoch);
    out.String("database_type");
    out.String(metadata.databaseType);
    out.String("description");
    out.Map(1);
    out.String("en");
    out.String(metadata.description);
    out.String("ip_version");
    out.Unsigned(Type::Uint16, 6);
    out.String("languages");
    out.Array(1);
    out.String("en");
    out.String("node_count");
    out.Unsigned(Type::Uint32, nodes);
    out.String("record_size");
    out.Unsigned(Type::Uint16, recordSize);
    return out.bytes;
}

}  // namespace

void AppendMmdbNode(std::string* file, std::uint64_t left, std::uint64_t right, unsigned recordSize)
{
    // Fixed sizes, so that each case is straight code.
    char bytes[8];
    switch (recordSize) {
        case 24:
            PutNumber(PutNumber(bytes, left, 3), right, 3);
            file->append(bytes, 6);
            return;
        case 28:
            PutNumber(PutNumber(PutNumber(bytes, left & 0xFF'FFFF, 3),
                                ((left >> 24) & 0xF) << 4 | ((right >> 24) & 0xF), 1),
                      right & 0xFF'FFFF, 3);
            file->append(bytes, 7);
            return;
        default:
            PutNumber(PutNumber(bytes, left, 4), right, 4);
            file->append(bytes, 8);
            return;
    }
}

Result<std::string> WriteMmdb(const std::vector<ExportNetwork>& networks, const MmdbMetadata& metadata)
{
    const bool countriesAlone = std::all_of(
        networks.begin(), networks.end(),
        [](const ExportNetwork& network) { return network.country != nullptr && network.as == nullptr; });
    DataSection section(!countriesAlone);
    const std::vector<TreeSpan> spans = SpansOf(networks, &section);
    const std::vector<std::array<Record, 2>> nodes = TreeBuilder(spans).Build();
    const std::vector<std::uint64_t>& offsets = section.Offsets();
    const std::string& data = section.Bytes();
    // A record is a node's number, the node count for no data, or the node
    // count, 16 and the data's offset.
    const std::uint64_t count = nodes.size();
    const auto value = [&](const Record& record) -> std::uint64_t {
        switch (record.points) {
            case Points::Node:
                return record.index;
            case Points::Nothing:
                return count;
            case Points::Data:
                break;
        }
        return count + 16 + offsets[record.index];
    };
    const std::uint64_t largest = count + 16 + data.size();
    const unsigned size = std::max(metadata.recordSize, largest < (1u << 24)   ? 24u
                                                        : largest < (1u << 28) ? 28u
                                                                               : 32u);
    if (largest >> size != 0) {
        return Failure{"the MaxMind DB tree has too many nodes for " + std::to_string(size) + "-bit records"};
    }
    std::string file;
    file.reserve(nodes.size() * size / 4 + 16 + data.size() + 512);
    for (const auto& [left, right] : nodes) {
        AppendMmdbNode(&file, value(left), value(right), size);
    }
    file.append(16, '\0');
    file += data;
    file += Metadata(metadata, nodes.size(), size);
    return file;
}

Result<std::string> WriteMmdb(const std::vector<CountryNetwork>& networks, const MmdbMetadata& metadata)
{
    return WriteMmdb(ExportNetworksOf(networks, {}), metadata);
}
