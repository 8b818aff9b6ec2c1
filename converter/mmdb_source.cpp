#include "mmdb_source.h"

#include <maxminddb.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "database/address_text.h"
#include "database/text_conversion.h"
#include "source_files.h"

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";

// IPv4 addresses in an IPv6 tree: ::/96.
constexpr int kIPv4Depth = 96;
constexpr Address6 kFirstAfterIPv4{0, std::uint64_t{1} << 32};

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

// The network first/depth as text, for a message.
std::string NetworkText(Address6 first, int depth)
{
    return FormatAddress6(first) + "/" + std::to_string(depth);
}

class TreeWalk {
public:
    TreeWalk(const MMDB_s& mmdb, SourceRanges* ranges) : mmdb_(mmdb), ranges_(*ranges) {}

    Status Walk();

private:
    Status Node(std::uint64_t node, Address6 first, int depth);
    Status Record(std::uint64_t record, std::uint8_t type, MMDB_entry_s entry, Address6 first, int depth);
    std::optional<std::uint64_t> IPv4Start() const;
    void Add(Address6 first, Address6 last, const std::string& code);
    const std::string& CodeOf(MMDB_entry_s entry);

    const MMDB_s& mmdb_;
    SourceRanges& ranges_;
    std::optional<std::uint64_t> ipv4Start_;
    std::unordered_map<std::uint32_t, std::string> codes_;  // by the data's offset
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
        return Node(0, kFirstAddress6, kIPv4Depth);
    }
    ipv4Start_ = IPv4Start();
    return Node(0, kFirstAddress6, 0);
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

Status TreeWalk::Node(std::uint64_t node, Address6 first, int depth)
{
    MMDB_search_node_s read{};
    if (++visits_ > mmdb_.metadata.node_count) {
        return Failure{"its search tree reaches some nodes more than once, at " + NetworkText(first, depth)};
    }
    if (depth >= 128 || MMDB_read_node(&mmdb_, static_cast<std::uint32_t>(node), &read) != MMDB_SUCCESS) {
        return Failure{"its search tree is damaged at " + NetworkText(first, depth)};
    }
    Address6 right = first;
    const int bit = 127 - depth;
    (bit >= 64 ? right.high : right.low) |= std::uint64_t{1} << (bit % 64);
    const Status left =
        Record(read.left_record, read.left_record_type, read.left_record_entry, first, depth + 1);
    return left ? Record(read.right_record, read.right_record_type, read.right_record_entry, right, depth + 1)
                : left;
}

Status TreeWalk::Record(std::uint64_t record, std::uint8_t type, MMDB_entry_s entry, Address6 first,
                        int depth)
{
    switch (type) {
        case MMDB_RECORD_TYPE_SEARCH_NODE:
            // The subtrees that alias the IPv4 one: it is read once, at ::/96.
            if (ipv4Start_ && record == *ipv4Start_ && !(depth == kIPv4Depth && first == kFirstAddress6)) {
                return {};
            }
            return Node(record, first, depth);
        case MMDB_RECORD_TYPE_EMPTY:
            return {};
        case MMDB_RECORD_TYPE_DATA: {
            Address6 last = first;
            for (int bit = 0; bit < 128 - depth; ++bit) {
                (bit >= 64 ? last.high : last.low) |= std::uint64_t{1} << (bit % 64);
            }
            Add(first, last, CodeOf(entry));
            return {};
        }
        default:
            return Failure{"its search tree points outside itself at " + NetworkText(first, depth)};
    }
}

// A range of the tree, split into its IPv4 part (::/96) and the rest.
void TreeWalk::Add(Address6 first, Address6 last, const std::string& code)
{
    if (code.empty()) {
        ++(first < kFirstAfterIPv4 ? ranges_.noCountry4 : ranges_.noCountry6);
        return;
    }
    if (first < kFirstAfterIPv4) {
        const Address6 lastIPv4 = std::min(last, Address6{0, 0xFFFF'FFFFu});
        AppendJoined(&ranges_.ipv4, static_cast<std::uint32_t>(first.low),
                     static_cast<std::uint32_t>(lastIPv4.low), code);
        if (last < kFirstAfterIPv4) {
            return;
        }
        first = kFirstAfterIPv4;
    }
    AppendJoined(&ranges_.ipv6, first, last, code);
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
        ranges_.errors.push_back("a record's country code is not two letters: \"" + found + "\"");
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

Result<SourceRanges> ReadMaxMindDb(const std::string& path)
{
    MMDB_s mmdb{};
    if (const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb); status != MMDB_SUCCESS) {
        return Failure{"cannot read " + path + " as a MaxMind DB: " + MMDB_strerror(status)};
    }
    SourceRanges ranges;
    const Status walked = TreeWalk(mmdb, &ranges).Walk();
    ranges.date =
        UtcDate(static_cast<std::time_t>(mmdb.metadata.build_epoch), "%Y-%m-%d (the file's build time)");
    ranges.header = HeaderOf(mmdb.metadata);
    ranges.licence = LicenceOf(mmdb.metadata.database_type);
    MMDB_close(&mmdb);
    if (!walked) {
        return Failure{"cannot read " + path + " as a MaxMind DB: " + walked.Message()};
    }
    return ranges;
}
