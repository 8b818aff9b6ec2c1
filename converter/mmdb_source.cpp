#include "mmdb_source.h"

#include <maxminddb.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "country_table.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "utc_date.h"

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";

// IPv4 addresses in an IPv6 tree: ::/96.
constexpr int kIPv4Depth = 96;
constexpr IpAddress kLastInIPv4{0, 0xFFFF'FFFFu};
constexpr IpAddress kFirstAfterIPv4 = Next(kLastInIPv4);

// Gives `each(from, to)` the parts of the tree's range first..last: its
// addresses in ::/96 as the IPv4 addresses they stand for, then the rest.
template <class Each>
void ForEachTreePart(IpAddress first, IpAddress last, const Each& each)
{
    if (first < kFirstAfterIPv4) {
        each(MappedIPv4(IPv4Number(first)), MappedIPv4(IPv4Number(std::min(last, kLastInIPv4))));
        if (last < kFirstAfterIPv4) {
            return;
        }
        first = kFirstAfterIPv4;
    }
    each(first, last);
}

std::optional<std::string> StringAt(MMDB_entry_s entry, const char* key, const char* subkey)
{
    MMDB_entry_data_s data{};
    const int status = subkey != nullptr ? MMDB_get_value(&entry, &data, key, subkey, nullptr)
                                         : MMDB_get_value(&entry, &data, key, nullptr);
    if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) {
        return std::nullopt;
    }
    return std::string(data.utf8_string, data.data_size);
}

// The AS number of a record: 0 when it has none; nothing when the field is
// there but holds no AS number.
std::optional<std::uint32_t> AsNumberAt(MMDB_entry_s entry)
{
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS ||
        !data.has_data) {
        return 0;
    }
    switch (data.type) {
        case MMDB_DATA_TYPE_UINT16:
            return data.uint16;
        case MMDB_DATA_TYPE_UINT32:
            return data.uint32;
        case MMDB_DATA_TYPE_UINT64:
            return data.uint64 <= 0xFFFF'FFFFu
                       ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(data.uint64))
                       : std::nullopt;
        case MMDB_DATA_TYPE_INT32:
            return data.int32 >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(data.int32))
                                   : std::nullopt;
        default:
            return std::nullopt;
    }
}

// The network first/depth as text, for a message.
std::string NetworkText(IpAddress first, int depth)
{
    return FormatAddress6(first) + "/" + std::to_string(depth);
}

class TreeWalk {
public:
    // `countries`: whether the records' countries are read (an ASN database's are not).
    TreeWalk(const MMDB_s& mmdb, bool countries, SourceRanges* ranges)
        : mmdb_(mmdb), countries_(countries), ranges_(*ranges)
    {
    }

    Status Walk();
    // Says how many records named an AS otherwise than the first that named
    // it; fails with the bad records, one per line of the message.
    Status Finish();

private:
    Status Node(std::uint64_t node, IpAddress first, int depth);
    Status Record(std::uint64_t record, std::uint8_t type, MMDB_entry_s entry, IpAddress first, int depth);
    std::optional<std::uint64_t> IPv4Start() const;
    void Add(IpAddress first, IpAddress last, const std::string& code);
    void AddAs(IpAddress first, IpAddress last, std::uint32_t asn);
    const std::string& CodeOf(MMDB_entry_s entry);
    std::uint32_t AsOf(MMDB_entry_s entry);
    void BadRecord(const std::string& problem);

    const MMDB_s& mmdb_;
    const bool countries_;
    SourceRanges& ranges_;
    std::optional<std::uint64_t> ipv4Start_;
    std::unordered_map<std::uint32_t, std::string> codes_;      // by the data's offset
    std::unordered_map<std::uint32_t, std::uint32_t> systems_;  // by the data's offset
    std::size_t renamed_ = 0;  // records that name an AS otherwise than the first that named it
    std::string firstRenamed_;
    std::string badRecords_;    // what is wrong with each bad record, one per line
    std::uint64_t visits_ = 0;  // a tree visits each node once; more is a loop or shared subtrees
};

Status TreeWalk::Walk()
{
    // The tree must lie within the file: libmaxminddb reads a node wherever
    // the metadata's node count puts it. That also bounds the walk's visits
    // by the file's size.
    const std::uint64_t nodeBytes = std::uint64_t{mmdb_.metadata.record_size} * 2 / 8;
    if (nodeBytes == 0 ||
        mmdb_.metadata.node_count > static_cast<std::uint64_t>(mmdb_.file_size) / nodeBytes) {
        return Failure{"its metadata gives " + std::to_string(mmdb_.metadata.node_count) +
                       " nodes, more than its " + std::to_string(mmdb_.file_size) + " bytes hold"};
    }
    if (mmdb_.metadata.ip_version == 4) {
        return Node(0, kFirstAddress, kIPv4Depth);
    }
    ipv4Start_ = IPv4Start();
    return Node(0, kFirstAddress, 0);
}

// The node at ::/96, where the IPv4 tree starts, if the tree goes that deep.
std::optional<std::uint64_t> TreeWalk::IPv4Start() const
{
    std::uint64_t node = 0;
    for (int depth = 0; depth < kIPv4Depth; ++depth) {
        MMDB_search_node_s read{};
        if (MMDB_read_node(&mmdb_, static_cast<std::uint32_t>(node), &read) != MMDB_SUCCESS ||
            read.left_record_type != MMDB_RECORD_TYPE_SEARCH_NODE) {
            return std::nullopt;
        }
        node = read.left_record;
    }
    return node;
}

Status TreeWalk::Node(std::uint64_t node, IpAddress first, int depth)
{
    MMDB_search_node_s read{};
    if (++visits_ > mmdb_.metadata.node_count) {
        return Failure{"its search tree reaches some nodes more than once, at " + NetworkText(first, depth)};
    }
    if (depth >= 128 || MMDB_read_node(&mmdb_, static_cast<std::uint32_t>(node), &read) != MMDB_SUCCESS) {
        return Failure{"its search tree is damaged at " + NetworkText(first, depth)};
    }
    IpAddress right = first;
    const int bit = 127 - depth;
    (bit >= 64 ? right.high : right.low) |= std::uint64_t{1} << (bit % 64);
    const Status left =
        Record(read.left_record, read.left_record_type, read.left_record_entry, first, depth + 1);
    return left ? Record(read.right_record, read.right_record_type, read.right_record_entry, right, depth + 1)
                : left;
}

Status TreeWalk::Record(std::uint64_t record, std::uint8_t type, MMDB_entry_s entry, IpAddress first,
                        int depth)
{
    switch (type) {
        case MMDB_RECORD_TYPE_SEARCH_NODE:
            // The subtrees that alias the IPv4 one: it is read once, at ::/96.
            if (ipv4Start_ && record == *ipv4Start_ && !(depth == kIPv4Depth && first == kFirstAddress)) {
                return {};
            }
            return Node(record, first, depth);
        case MMDB_RECORD_TYPE_EMPTY:
            return {};
        case MMDB_RECORD_TYPE_DATA: {
            IpAddress last = first;
            for (int bit = 0; bit < 128 - depth; ++bit) {
                (bit >= 64 ? last.high : last.low) |= std::uint64_t{1} << (bit % 64);
            }
            if (countries_) {
                Add(first, last, CodeOf(entry));
            }
            AddAs(first, last, AsOf(entry));
            return {};
        }
        default:
            return Failure{"its search tree points outside itself at " + NetworkText(first, depth)};
    }
}

// A range of the tree, its part in ::/96 as IPv4 (see ForEachTreePart); one
// of no country is counted once, by where it begins.
void TreeWalk::Add(IpAddress first, IpAddress last, const std::string& code)
{
    if (code.empty()) {
        ranges_.noCountry.Count(!(first < kFirstAfterIPv4));
        return;
    }
    ForEachTreePart(first, last,
                    [&](IpAddress from, IpAddress to) { AppendJoined(&ranges_, from, to, code); });
}

// A range of an AS of the tree, split as Add splits it.
void TreeWalk::AddAs(IpAddress first, IpAddress last, std::uint32_t asn)
{
    if (asn == 0) {
        ranges_.as.none.Count(!(first < kFirstAfterIPv4));
        return;
    }
    ForEachTreePart(first, last,
                    [&](IpAddress from, IpAddress to) { AppendJoinedAs(&ranges_.as, from, to, asn); });
}

void TreeWalk::BadRecord(const std::string& problem)
{
    badRecords_ += (badRecords_.empty() ? "" : "\n") + problem;
}

// The record's AS number (0: none), its name kept the first time it is met.
std::uint32_t TreeWalk::AsOf(MMDB_entry_s entry)
{
    const auto known = systems_.find(entry.offset);
    if (known != systems_.end()) {
        return known->second;
    }
    const std::optional<std::uint32_t> asn = AsNumberAt(entry);
    if (!asn) {
        BadRecord("a record's autonomous_system_number is not an AS number (0 to 4294967295)");
    }
    const std::optional<std::string> name = StringAt(entry, "autonomous_system_organization", nullptr);
    if (asn.value_or(0) != 0 && name && !name->empty()) {
        const auto named = ranges_.as.names.find(*asn);
        if (named == ranges_.as.names.end()) {
            ranges_.as.names.emplace(*asn, InUtf8(*name, AsText(*asn), &ranges_.as.notes));
        } else if (named->second != InUtf8(*name, AsText(*asn), nullptr) && renamed_++ == 0) {
            firstRenamed_ = AsText(*asn) + " \"" + Excerpt(*name) + "\"";
        }
    }
    return systems_.emplace(entry.offset, asn.value_or(0)).first->second;
}

Status TreeWalk::Finish()
{
    if (renamed_ > 0) {
        ranges_.warning =
            std::to_string(renamed_) +
            " record(s) name an AS otherwise than an earlier one; each AS keeps its first name (" +
            firstRenamed_ + ")";
    }
    if (!badRecords_.empty()) {
        return Failure{badRecords_, FailureKind::Damaged};
    }
    return {};
}

// The record's country code, upper-case; empty for none.
const std::string& TreeWalk::CodeOf(MMDB_entry_s entry)
{
    const auto known = codes_.find(entry.offset);
    if (known != codes_.end()) {
        return known->second;
    }
    std::optional<std::string> code = StringAt(entry, "country", "iso_code");
    code = code ? code : StringAt(entry, "registered_country", "iso_code");
    code = code ? code : StringAt(entry, "country_code", nullptr);
    std::string found = code.value_or("");
    for (char& c : found) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!found.empty() && (found.size() != 2 || !std::isalnum(static_cast<unsigned char>(found[0])) ||
                           !std::isalnum(static_cast<unsigned char>(found[1])))) {
        BadRecord("a record's country code is not two letters: \"" + Excerpt(found) + "\"");
        found.clear();
    }
    return codes_.emplace(entry.offset, std::move(found)).first->second;
}

std::string HeaderOf(const MMDB_metadata_s& metadata)
{
    std::string header = std::string("Database type: ") + metadata.database_type;
    for (std::size_t i = 0; i < metadata.description.count; ++i) {
        const MMDB_description_s& description = *metadata.description.descriptions[i];
        header += std::string("\nDescription (") + description.language + "): " + description.description;
    }
    return header;
}

// The licence a known vendor's files come under, by their database type.
std::string LicenceOf(std::string_view type)
{
    if (type.rfind("GeoLite2", 0) == 0) {
        return InfoOf(SourceKind::GeoLite2).licence;
    }
    if (type.rfind("DBIP-", 0) == 0 && type.find("Lite") != std::string_view::npos) {
        return InfoOf(SourceKind::DbIp).licence;
    }
    return "not stated by the source; see where it came from";
}

}  // namespace

bool IsMaxMindDb(std::string_view end) { return end.find(kMetadataMarker) != std::string_view::npos; }

Status ReadMaxMindDb(const std::string& path, SourceRanges* read)
{
    MMDB_s mmdb{};
    if (const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb); status != MMDB_SUCCESS) {
        return Failure{"cannot read " + path + " as a MaxMind DB: " + MMDB_strerror(status)};
    }
    // An ASN database's records hold no country: its networks are AS data only.
    const bool countries =
        std::string_view(mmdb.metadata.database_type).find("ASN") == std::string_view::npos;
    TreeWalk walk(mmdb, countries, read);
    const Status walked = walk.Walk();
    const Status records = walk.Finish();
    read->date =
        UtcDate(static_cast<std::time_t>(mmdb.metadata.build_epoch), "%Y-%m-%d (the file's build time)");
    read->header = HeaderOf(mmdb.metadata);
    read->licence = LicenceOf(mmdb.metadata.database_type);
    MMDB_close(&mmdb);
    if (!walked) {
        return Failure{"cannot read " + path + " as a MaxMind DB: " + walked.Message()};
    }
    return records;
}
