// terravox-make-data --export: each exported file read back as its consumers
// read it (the MaxMind DB through libmaxminddb, the CSV files as CSV) and
// checked against the lookup at every range edge: first, last, one below and
// one above.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <maxminddb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "converter/export_networks.h"
#include "converter/mmdb_writer.h"
#include "database/as_networks.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/country_networks.h"
#include "database/indexed_database.h"
#include "database/network_cover.h"
#include "test_support.h"

namespace {

constexpr const char* kIsoCodes1 = "/usr/share/iso-codes/json/iso_3166-1.json";
constexpr const char* kIsoCodes3 = "/usr/share/iso-codes/json/iso_3166-3.json";

// Tor's format. Neighbours of other countries, ranges that run into the LOCAL
// blocks (10/8, 127/8, fe80::/10), the first and last addresses of both
// families, a range on no CIDR boundary, and a name with a comma.
const char kTorRanges[] =
    "0,255,DE\n"                   // 0.0.0.0/24
    "16777216,16777471,AU\n"       // 1.0.0.0/24
    "16777472,16778239,CN\n"       // 1.0.1.0 - 1.0.3.255, next to it
    "16778240,16779263,AU\n"       // 1.0.4.0 - 1.0.7.255
    "167772000,167772500,BQ\n"     // 9.255.255.96 - 10.0.1.84, into 10/8
    "2130706431,2130706433,FR\n"   // 126.255.255.255 - 127.0.0.1, into 127/8
    "3221225985,3221226238,US\n"   // 192.0.2.1 - 192.0.2.254
    "4294967040,4294967295,GB\n";  // the last /24
const char kRanges6[] =
    "2001:db8::,2001:db8::ffff,DE\n"
    "2001:db8::1:0,2001:db8::1:ffff,KR\n"
    "2001:db8::3:7,2001:db8::9:0,US\n"
    "fe80::,fe80::ffff,FR\n"
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,AU\n";

// What the lookup answers for an address: a country's code and name, or none.
struct Country {
    std::string code;
    std::string name;
    bool operator==(const Country&) const = default;
};

void PrintTo(const Country& country, std::ostream* out) { *out << country.code << ' ' << country.name; }

// asn.dat beside the databases above: ranges across the edges of countries
// (out of 0.0.0.0/24 into no country and on into 1.0.0.0/24; across AU and
// CN; into 10/8; up to the last address of both families), ranges of no
// country (100.64.0.0/24, 2001:db8:1::/112), one AS on two apart networks
// of one country (AU), an AS of 32 bits with a UTF-8 name, a name with a
// comma and quotes, one that begins with a single quote (which ClickHouse's
// CSV reader takes for a quote), an AS without a name (64502), and IPv6 ranges that answer
// no AS: IPv4-mapped addresses (answered as IPv4) and LOCAL ones.
const char kExportAsData[] =
    "# Terravox Locator AS data\n"
    "AS64500;'Example' One\n"
    "AS64501;Quote \"and\", comma\n"
    "AS4200000000;R\xC3\xA9seau \xC3\x89tendu\n"
    "0.0.0.128;1.0.0.127;64500\n"
    "1.0.0.128;1.0.2.0;64501\n"
    "1.0.4.0;1.0.4.255;64501\n"
    "9.0.0.0;10.0.0.255;64502\n"
    "100.64.0.0;100.64.0.255;4200000000\n"
    "192.0.2.0;192.0.2.255;64500\n"
    "255.255.255.0;255.255.255.255;64500\n"
    "::ffff:1.0.0.0;::ffff:1.0.0.255;64502\n"
    "2001:db8::8000;2001:db8::1:7fff;64501\n"
    "2001:db8:1::;2001:db8:1::ffff;4200000000\n"
    "fe80::;fe80::ffff;64500\n"
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff80;ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff;64502\n";

// An address's AS: its number and name ("" where the data names it not).
struct AsFound {
    std::uint32_t asn;
    std::string name;
    bool operator==(const AsFound&) const = default;
};

void PrintTo(const AsFound& as, std::ostream* out) { *out << "AS" << as.asn << ' ' << as.name; }

class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* path : {kIsoCodes1, kIsoCodes3}) {
            if (!std::filesystem::exists(path)) {
                GTEST_SKIP() << path << " is not installed (iso-codes)";
            }
        }
    }

    CommandResult MakeData(const std::string& options)
    {
        return RunShell(dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + kIsoCodes1 +
                                  " --iso3166-3 " + kIsoCodes3 + " -o " + ShellQuoted(Path("data.dat")) +
                                  " " + options);
    }

    CommandResult Export(const std::string& kinds)
    {
        return MakeData("--ranges " + ShellQuoted(ranges_) + " --ranges6 " + ShellQuoted(ranges6_) +
                        " --export " + kinds);
    }

    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    // The lookup's answer, as terravox-lookup gives it.
    std::optional<Country> Lookup(const std::string& address)
    {
        if (!database_) {
            auto opened =
                IndexedDatabase::Open({Path("data.dat"), Path("data6.dat"), true, "", Path("asn.dat"), false},
                                      false, [](const std::string&) {});
            EXPECT_TRUE(opened) << opened.Message();
            database_ = std::move(*opened);
        }
        const Result<Answer> answer = database_->Find(address.c_str());
        if (!answer || answer->kind != AnswerKind::Country) {
            return std::nullopt;
        }
        return Country{answer->code2, answer->Text()};
    }

    // The AS the lookup answers, from asn.dat where there is one.
    std::optional<AsFound> LookupAs(const std::string& address)
    {
        Lookup(address);  // opens the database
        const Result<Answer> answer = database_->Find(address.c_str());
        if (!answer || answer->asn == 0) {
            return std::nullopt;
        }
        return AsFound{answer->asn, answer->asName};
    }

    // Every address at and around the edges of every range of both databases.
    std::vector<std::string> EdgeAddresses() const
    {
        std::vector<std::string> addresses;
        for (const char* name : {"data.dat", "data6.dat"}) {
            std::istringstream lines(ReadFileBytes(Path(name)));
            for (std::string line; std::getline(lines, line);) {
                if (line.empty() || line[0] == '#') {
                    continue;
                }
                const std::size_t semicolon = line.find(';');
                const std::string first = line.substr(0, semicolon);
                const std::string last =
                    line.substr(semicolon + 1, line.find(';', semicolon + 1) - semicolon - 1);
                AddEdges(name[4] == '6', first, last, &addresses);
            }
        }
        return addresses;
    }

    static void AddEdges(bool ipv6, const std::string& first, const std::string& last,
                         std::vector<std::string>* addresses)
    {
        IpAddress a{};
        IpAddress b{};
        if (ipv6) {
            ASSERT_TRUE(ParseIPv6(first, &a) && ParseIPv6(last, &b)) << first << ";" << last;
        } else {
            a = MappedIPv4(static_cast<std::uint32_t>(std::stoul(first)));
            b = MappedIPv4(static_cast<std::uint32_t>(std::stoul(last)));
        }
        const IpAddress bottom = ipv6 ? kFirstAddress : MappedIPv4(0);
        const IpAddress top = ipv6 ? kLastAddress : MappedIPv4(0xFFFF'FFFFu);
        for (const IpAddress address : {a, b}) {
            addresses->push_back(AddressText(address, ipv6));
        }
        if (a != bottom) {
            addresses->push_back(AddressText(Previous(a), ipv6));
        }
        if (b != top) {
            addresses->push_back(AddressText(Next(b), ipv6));
        }
    }

    ScratchDir dir_;
    std::string ranges_ = dir_.Write("geoip", kTorRanges);
    std::string ranges6_ = dir_.Write("geoip6", kRanges6);
    std::unique_ptr<IndexedDatabase> database_;
};

// A MaxMind DB file opened through libmaxminddb, closed when it goes.
class MaxMindDb {
public:
    explicit MaxMindDb(const std::string& path) { opened_ = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_); }
    ~MaxMindDb()
    {
        if (opened_ == MMDB_SUCCESS) {
            MMDB_close(&db_);
        }
    }
    MaxMindDb(const MaxMindDb&) = delete;
    MaxMindDb& operator=(const MaxMindDb&) = delete;

    int Opened() const { return opened_; }
    const MMDB_metadata_s& Metadata() const { return db_.metadata; }

    // The country a record gives under `key` (country or registered_country).
    std::optional<Country> Find(const std::string& address, const char* key = "country")
    {
        std::optional<MMDB_entry_s> entry = Entry(address);
        MMDB_entry_data_s data{};
        if (!entry || MMDB_get_value(&*entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data) {
            return std::nullopt;
        }
        return Country{Text(&*entry, key, "iso_code", nullptr), Text(&*entry, key, "names", "en")};
    }

    // The AS a record gives, as GeoLite2-ASN names its fields.
    std::optional<AsFound> FindAs(const std::string& address)
    {
        std::optional<MMDB_entry_s> entry = Entry(address);
        MMDB_entry_data_s number{};
        if (!entry || MMDB_get_value(&*entry, &number, "autonomous_system_number", nullptr) != MMDB_SUCCESS ||
            !number.has_data) {
            return std::nullopt;
        }
        EXPECT_EQ(number.type, MMDB_DATA_TYPE_UINT32) << address;
        MMDB_entry_data_s name{};
        if (MMDB_get_value(&*entry, &name, "autonomous_system_organization", nullptr) != MMDB_SUCCESS ||
            !name.has_data) {
            return AsFound{number.uint32, ""};
        }
        EXPECT_EQ(name.type, MMDB_DATA_TYPE_UTF8_STRING) << address;
        return AsFound{number.uint32, std::string(name.utf8_string, name.data_size)};
    }

    // Where the record of an address starts in the data section.
    std::optional<std::uint32_t> RecordOffset(const std::string& address)
    {
        const std::optional<MMDB_entry_s> entry = Entry(address);
        return entry ? std::optional<std::uint32_t>(entry->offset) : std::nullopt;
    }

private:
    std::optional<MMDB_entry_s> Entry(const std::string& address)
    {
        int gai = 0;
        int status = 0;
        MMDB_lookup_result_s result = MMDB_lookup_string(&db_, address.c_str(), &gai, &status);
        EXPECT_EQ(gai, 0) << address;
        EXPECT_EQ(status, MMDB_SUCCESS) << address;
        return result.found_entry ? std::optional<MMDB_entry_s>(result.entry) : std::nullopt;
    }

    static std::string Text(MMDB_entry_s* entry, const char* key, const char* field, const char* language)
    {
        MMDB_entry_data_s data{};
        const int status = language != nullptr ? MMDB_get_value(entry, &data, key, field, language, nullptr)
                                               : MMDB_get_value(entry, &data, key, field, nullptr);
        if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) {
            return "(missing " + std::string(key) + "." + field + ")";
        }
        return std::string(data.utf8_string, data.data_size);
    }

    MMDB_s db_{};
    int opened_ = MMDB_FILE_OPEN_ERROR;
};

TEST_F(Exports, MaxMindDbAnswersAsTheLookupAtEveryRangeEdge)
{
    const CommandResult made = Export("mmdb");
    ASSERT_EQ(made.status, 0) << made.err;
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS) << MMDB_strerror(mmdb.Opened());
    const std::vector<std::string> addresses = EdgeAddresses();
    ASSERT_GT(addresses.size(), 40u);
    for (const std::string& address : addresses) {
        const std::optional<Country> ours = Lookup(address);
        EXPECT_EQ(mmdb.Find(address), ours) << address;
        EXPECT_EQ(mmdb.Find(address, "registered_country"), ours) << address;
        if (address.find(':') == std::string::npos) {
            EXPECT_EQ(mmdb.Find("::ffff:" + address), ours) << address;
        }
    }
    EXPECT_EQ(mmdb.Find("10.0.0.1"), std::nullopt) << "LOCAL blocks are left to the consumer";
    EXPECT_EQ(mmdb.Find("1.0.0.0"), (Country{"AU", "Australia"}));
    EXPECT_EQ(mmdb.Find("10.0.1.84"), std::nullopt);
    EXPECT_EQ(mmdb.Find("9.255.255.255"), (Country{"BQ", "Bonaire, Sint Eustatius and Saba"}));
}

// The export takes the smallest records; the larger ones, which a larger
// tree needs, are laid out differently (28 bits: a shared middle byte).
TEST_F(Exports, EveryRecordSizeAnswersTheSame)
{
    ASSERT_EQ(Export("mmdb").status, 0);
    ASSERT_TRUE(Lookup("1.0.0.1"));  // opens the database
    const Result<std::vector<CountryNetwork>> networks = NetworksOf(*database_, {});
    ASSERT_TRUE(networks) << networks.Message();
    for (const unsigned size : {24u, 28u, 32u}) {
        const Result<std::string> file = WriteMmdb(*networks, {"Terravox-Country", "test", 1, size});
        ASSERT_TRUE(file) << file.Message();
        MaxMindDb mmdb(dir_.Write("sized.mmdb", *file));
        ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS) << size << ": " << MMDB_strerror(mmdb.Opened());
        EXPECT_EQ(mmdb.Metadata().record_size, size);
        for (const std::string& address : EdgeAddresses()) {
            EXPECT_EQ(mmdb.Find(address), Lookup(address)) << size << ": " << address;
        }
    }
}

// The node layouts of the format's description, byte by byte: records of
// 28 bits share the middle byte, the left record's top bits first.
TEST(MmdbNode, LaysOutBothRecordsAsTheFormatDescribes)
{
    struct Case {
        unsigned size;
        std::uint64_t left;
        std::uint64_t right;
        std::string bytes;
    };
    for (const Case& c : {Case{24, 0x123456, 0xABCDEF, "\x12\x34\x56\xAB\xCD\xEF"},
                          Case{28, 0xA1B2C3D, 0xF4E5D6C, "\x1B\x2C\x3D\xAF\x4E\x5D\x6C"},
                          Case{32, 0x89ABCDEF, 0x01234567, "\x89\xAB\xCD\xEF\x01\x23\x45\x67"}}) {
        std::string node = "before";
        AppendMmdbNode(&node, c.left, c.right, c.size);
        EXPECT_EQ(node, "before" + c.bytes) << c.size;
    }
}

TEST_F(Exports, MaxMindDbMetadataDescribesTheDatabase)
{
    ASSERT_EQ(Export("mmdb").status, 0);
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS) << MMDB_strerror(mmdb.Opened());
    const MMDB_metadata_s& metadata = mmdb.Metadata();
    EXPECT_STREQ(metadata.database_type, "Terravox-Country");
    EXPECT_EQ(metadata.ip_version, 6);
    EXPECT_EQ(metadata.binary_format_major_version, 2);
    EXPECT_EQ(metadata.binary_format_minor_version, 0);
    ASSERT_EQ(metadata.languages.count, 1u);
    EXPECT_STREQ(metadata.languages.names[0], "en");
    ASSERT_EQ(metadata.description.count, 1u);
    EXPECT_NE(std::string(metadata.description.descriptions[0]->description).find("source date"),
              std::string::npos);
    // Tor's files state no date: the day of the file's change, today.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_EQ(metadata.build_epoch % 86400, 0u);
    EXPECT_LE(static_cast<long long>(metadata.build_epoch), now);
    EXPECT_GT(static_cast<long long>(metadata.build_epoch), now - 2 * 86400);
}

// One CSV line: its fields, quotes undone.
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// An address of either family as a number (IPv4 in `low`).
IpAddress NumberOf(const std::string& address)
{
    IpAddress value{};
    if (address.find(':') != std::string::npos) {
        EXPECT_TRUE(ParseIPv6(address, &value)) << address;
        return value;
    }
    in_addr ipv4{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &ipv4), 1) << address;
    return {0, ntohl(ipv4.s_addr)};
}

// A CIDR block of a CSV export and the fields after it.
struct Block {
    bool ipv6;
    IpAddress first;
    IpAddress last;
    std::vector<std::string> fields;
};

// The blocks of a CSV export whose lines have `count` fields, after the
// header line `header` (none when it is empty).
std::vector<Block> ReadBlocks(const std::string& text, const std::string& header, std::size_t count)
{
    std::vector<Block> blocks;
    std::istringstream lines(text);
    std::string line;
    if (!header.empty()) {
        std::getline(lines, line);
        EXPECT_EQ(line, header);
    }
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = CsvFields(line);
        EXPECT_EQ(fields.size(), count) << line;
        if (fields.size() != count) {
            continue;
        }
        const std::size_t slash = fields[0].find('/');
        const std::string address = fields[0].substr(0, slash);
        const unsigned prefix = static_cast<unsigned>(std::stoul(fields[0].substr(slash + 1)));
        Block block{address.find(':') != std::string::npos, NumberOf(address), {}, {}};
        block.fields.assign(fields.begin() + 1, fields.end());
        // The block's host bits are clear, and it ends where they are all set.
        const unsigned bits = block.ipv6 ? 128 : 32;
        block.last = block.first;
        for (unsigned bit = 0; bit < bits - prefix; ++bit) {
            std::uint64_t& half = bit >= 64 ? block.last.high : block.last.low;
            EXPECT_EQ(half & (std::uint64_t{1} << (bit % 64)), 0u) << line;
            half |= std::uint64_t{1} << (bit % 64);
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<Block> ReadBlocks(const std::string& text, bool header)
{
    return ReadBlocks(text, header ? "network,code2,code3,name" : "", 4);
}

// The block that holds `address`, if one does.
const Block* BlockHolding(const std::vector<Block>& blocks, const std::string& address)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    const IpAddress value = NumberOf(address);
    for (const Block& block : blocks) {
        if (block.ipv6 == ipv6 && !(value < block.first) && !(block.last < value)) {
            return &block;
        }
    }
    return nullptr;
}

// The country of the block that holds `address`, if one does: its fields
// from `at` on are code2, code3, name.
std::optional<Country> InBlocks(const std::vector<Block>& blocks, const std::string& address,
                                std::size_t at = 0)
{
    const Block* block = BlockHolding(blocks, address);
    return block != nullptr ? std::optional<Country>({block->fields[at], block->fields[at + 2]})
                            : std::nullopt;
}

// The AS of the block that holds `address`: its fields from `at` on are asn
// and as_name, both empty for none.
std::optional<AsFound> AsInBlocks(const std::vector<Block>& blocks, const std::string& address,
                                  std::size_t at)
{
    const Block* block = BlockHolding(blocks, address);
    if (block == nullptr || block->fields[at].empty()) {
        EXPECT_TRUE(block == nullptr || block->fields[at + 1].empty()) << address;
        return std::nullopt;
    }
    return AsFound{static_cast<std::uint32_t>(std::stoul(block->fields[at])), block->fields[at + 1]};
}

TEST_F(Exports, CsvBlocksAnswerAsTheLookupAtEveryRangeEdge)
{
    const CommandResult made = Export("cidr-csv,clickhouse");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<Block> blocks = ReadBlocks(ReadFileBytes(Path("data-cidr.csv")), true);
    std::vector<Block> perFamily = ReadBlocks(ReadFileBytes(Path("data-clickhouse-ipv4.csv")), false);
    const std::vector<Block> blocks6 = ReadBlocks(ReadFileBytes(Path("data-clickhouse-ipv6.csv")), false);
    EXPECT_TRUE(std::all_of(perFamily.begin(), perFamily.end(), [](const Block& b) { return !b.ipv6; }));
    EXPECT_TRUE(std::all_of(blocks6.begin(), blocks6.end(), [](const Block& b) { return b.ipv6; }));
    perFamily.insert(perFamily.end(), blocks6.begin(), blocks6.end());
    EXPECT_EQ(perFamily.size(), blocks.size());
    for (const std::string& address : EdgeAddresses()) {
        const std::optional<Country> ours = Lookup(address);
        EXPECT_EQ(InBlocks(blocks, address), ours) << address;
        EXPECT_EQ(InBlocks(perFamily, address), ours) << address;
    }
    // The dictionaries name their files by absolute path, one a family.
    const std::string xml = ReadFileBytes(Path("data-clickhouse.xml"));
    for (const char* needle : {"<name>terravox_ipv4</name>", "<name>terravox_ipv6</name>", "<ip_trie/>"}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }
    EXPECT_NE(xml.find("<path>" + Path("data-clickhouse-ipv6.csv") + "</path>"), std::string::npos) << xml;
    EXPECT_NE(ReadFileBytes(Path("data-clickhouse.sql")).find("LAYOUT(IP_TRIE())"), std::string::npos);
}

TEST_F(Exports, RefreshMakesTheExportsAgain)
{
    ASSERT_EQ(Export("mmdb").status, 0);
    EXPECT_NE(ReadFileBytes(Path("data.dat")).find("\n# Exports: mmdb\n"), std::string::npos);
    dir_.Write("geoip", std::string("16777216,16777471,BR\n") + kTorRanges);
    const CommandResult refreshed = MakeData("--refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("Exported"), std::string::npos) << refreshed.err;
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS);
    EXPECT_EQ(mmdb.Find("1.0.0.1"), (Country{"BR", "Brazil"}));
}

// Every conversion that replaces data.dat makes the exports its header names,
// whatever the source; a refresh whose source has not changed rewrites
// nothing, the exports included.
TEST_F(Exports, ExportsFollowTheDataAndAnUnchangedRefreshRewritesNothing)
{
    ASSERT_EQ(Export("mmdb,cidr-csv").status, 0);
    const std::string other = dir_.Write("other.csv", "1.0.0.0,1.0.0.255,BR\n2001:db8::,2001:db8::ff,BR\n");
    const CommandResult switched = MakeData("--ranges " + ShellQuoted(other));
    ASSERT_EQ(switched.status, 0) << switched.err;
    EXPECT_NE(ReadFileBytes(Path("data.dat")).find("\n# Exports: mmdb, cidr-csv\n"), std::string::npos);
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS);
    EXPECT_EQ(mmdb.Find("1.0.0.1"), (Country{"BR", "Brazil"}));
    EXPECT_NE(ReadFileBytes(Path("data-cidr.csv")).find("\n1.0.0.0/24,BR,BRA,Brazil\n"), std::string::npos);

    const auto time = [this](const char* name) { return std::filesystem::last_write_time(Path(name)); };
    const auto mmdbTime = time("data.mmdb");
    const auto dataTime = time("data.dat");
    const CommandResult refreshed = MakeData("--refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("nothing was rewritten"), std::string::npos) << refreshed.err;
    EXPECT_EQ(refreshed.err.find("Exported"), std::string::npos) << refreshed.err;
    EXPECT_EQ(time("data.mmdb"), mmdbTime);
    EXPECT_EQ(time("data.dat"), dataTime);
}

// --export-dir writes the exports where a server reads them, the ClickHouse
// files naming only files there, and later conversions follow it.
TEST_F(Exports, ExportFolderHoldsTheExportsAndIsFollowed)
{
    const std::string folder = Path("srv/terravox");
    const CommandResult made =
        MakeData("--ranges " + ShellQuoted(ranges_) + " --ranges6 " + ShellQuoted(ranges6_) +
                 " --export clickhouse,mmdb --export-dir " + ShellQuoted(folder));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(std::filesystem::exists(Path("data.mmdb")));
    EXPECT_NE(ReadFileBytes(Path("data.dat")).find("\n# Export folder: " + folder + "\n"), std::string::npos);
    const std::string xml = ReadFileBytes(folder + "/data-clickhouse.xml");
    EXPECT_NE(xml.find("<path>" + folder + "/data-clickhouse-ipv4.csv</path>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find(Path("data-")), std::string::npos) << xml;

    dir_.Write("geoip", std::string("16777216,16777471,BR\n") + kTorRanges);
    ASSERT_EQ(MakeData("--ranges " + ShellQuoted(ranges_) + " --ranges6 " + ShellQuoted(ranges6_)).status, 0);
    MaxMindDb mmdb(folder + "/data.mmdb");
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS);
    EXPECT_EQ(mmdb.Find("1.0.0.1"), (Country{"BR", "Brazil"}));
    EXPECT_FALSE(std::filesystem::exists(Path("data.mmdb")));
}

// An export never takes the place of a database or of another file the run
// writes, whatever links lead there, and an export folder a header names by
// hand must be absolute and without control characters.
TEST_F(Exports, ExportThatIsADatabaseOrABadFolderIsRefused)
{
    const std::string sources = "--ranges " + ShellQuoted(ranges_) + " --ranges6 " + ShellQuoted(ranges6_);
    const CommandResult same = RunShell(
        dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + kIsoCodes1 + " --iso3166-3 " +
                  kIsoCodes3 + " -o " + ShellQuoted(Path("data.mmdb")) + " " + sources + " --export mmdb");
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("which this run writes too; no file was written"), std::string::npos) << same.err;
    EXPECT_FALSE(std::filesystem::exists(Path("data.mmdb")));

    ASSERT_EQ(MakeData(sources + " --export mmdb --export-dir " + ShellQuoted(Path("exp"))).status, 0);
    const std::string written = ReadFileBytes(Path("data.dat"));
    std::filesystem::remove(Path("exp/data.mmdb"));
    std::filesystem::create_symlink("../data.dat", Path("exp/data.mmdb"));
    EXPECT_EQ(MakeData(sources).status, 1);
    EXPECT_EQ(ReadFileBytes(Path("data.dat")), written);

    for (const std::string& folder : {std::string("relative/exp"), Path("c\x01d")}) {
        std::string text = written;
        const std::size_t at = text.find("# Export folder: ") + 17;
        text.replace(at, text.find('\n', at) - at, folder);
        dir_.Write("data.dat", text);
        const CommandResult bad = MakeData(sources);
        EXPECT_EQ(bad.status, 1) << folder;
        EXPECT_NE(bad.err.find("the export folder must be an absolute path without control characters"),
                  std::string::npos)
            << bad.err;
        EXPECT_EQ(ReadFileBytes(Path("data.dat")), text) << "nothing written";
    }
}

// The exports with asn.dat beside data.dat.
class ExportsWithAs : public Exports {
protected:
    void SetUp() override
    {
        Exports::SetUp();
        dir_.Write("asn.dat", kExportAsData);
    }

    // Every address at and around the edges of the country ranges and of
    // the AS ranges.
    std::vector<std::string> AllEdges() const
    {
        std::vector<std::string> addresses = EdgeAddresses();
        std::istringstream lines(kExportAsData);
        for (std::string line; std::getline(lines, line);) {
            if (line[0] == '#' || line.rfind("AS", 0) == 0) {
                continue;
            }
            const std::size_t semicolon = line.find(';');
            std::string first = line.substr(0, semicolon);
            std::string last = line.substr(semicolon + 1, line.find(';', semicolon + 1) - semicolon - 1);
            const bool ipv6 = first.find(':') != std::string::npos;
            if (!ipv6) {
                first = std::to_string(NumberOf(first).low);
                last = std::to_string(NumberOf(last).low);
            }
            AddEdges(ipv6, first, last, &addresses);
        }
        return addresses;
    }
};

TEST_F(ExportsWithAs, MaxMindDbAnswersTheCountryAndTheAsAsTheLookupAtEveryEdge)
{
    const CommandResult made = Export("mmdb");
    ASSERT_EQ(made.status, 0) << made.err;
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS) << MMDB_strerror(mmdb.Opened());
    for (const std::string& address : AllEdges()) {
        const std::optional<Country> country = Lookup(address);
        const std::optional<AsFound> as = LookupAs(address);
        EXPECT_EQ(mmdb.Find(address), country) << address;
        EXPECT_EQ(mmdb.Find(address, "registered_country"), country) << address;
        EXPECT_EQ(mmdb.FindAs(address), as) << address;
        if (address.find(':') == std::string::npos) {
            EXPECT_EQ(mmdb.FindAs("::ffff:" + address), as) << address;
        }
    }
    // Where the lookup and the export could agree wrongly: spelt out.
    const AsFound one{64500, "'Example' One"};
    const AsFound wide{4200000000u, "R\u00e9seau \u00c9tendu"};
    const struct {
        const char* address;
        std::optional<Country> country;
        std::optional<AsFound> as;
    } cases[] = {
        {"0.0.0.200", Country{"DE", "Germany"}, one},
        {"0.0.1.0", std::nullopt, one},
        {"1.0.1.0", Country{"CN", "China"}, AsFound{64501, "Quote \"and\", comma"}},
        {"9.255.255.100", Country{"BQ", "Bonaire, Sint Eustatius and Saba"}, AsFound{64502, ""}},
        {"10.0.0.1", std::nullopt, std::nullopt},
        {"100.64.0.1", std::nullopt, wide},
        {"::ffff:1.0.0.1", Country{"AU", "Australia"}, one},
        {"fe80::1", std::nullopt, std::nullopt},
        {"2001:db8:1::1", std::nullopt, wide},
        {"255.255.255.255", Country{"GB", "United Kingdom"}, one},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mmdb.Find(c.address), c.country) << c.address;
        EXPECT_EQ(mmdb.FindAs(c.address), c.as) << c.address;
    }
    // One record for one country and AS, wherever its networks lie.
    EXPECT_EQ(mmdb.RecordOffset("1.0.0.200"), mmdb.RecordOffset("1.0.4.1"));
    EXPECT_NE(mmdb.RecordOffset("1.0.0.200"), mmdb.RecordOffset("1.0.5.1"));
}

// Without asn.dat the exports carry no AS: the files are laid out as before
// there was AS data, and the addresses of an AS alone answer nothing.
TEST_F(ExportsWithAs, WithoutAsDataTheExportsCarryNoAs)
{
    ASSERT_EQ(Export("mmdb,cidr-csv,clickhouse").status, 0);
    const std::uintmax_t withAs = std::filesystem::file_size(Path("data.mmdb"));
    std::filesystem::remove(Path("asn.dat"));
    const CommandResult made = Export("mmdb,cidr-csv,clickhouse");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err.find("AS networks"), std::string::npos) << made.err;
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS);
    for (const std::string& address : AllEdges()) {
        EXPECT_EQ(mmdb.FindAs(address), std::nullopt) << address;
        EXPECT_EQ(mmdb.Find(address), Lookup(address)) << address;
    }
    EXPECT_EQ(mmdb.RecordOffset("100.64.0.1"), std::nullopt);
    EXPECT_LT(std::filesystem::file_size(Path("data.mmdb")), withAs);
    EXPECT_EQ(ReadFileBytes(Path("data-cidr.csv")).substr(0, 25), "network,code2,code3,name\n");
    const std::string xml = ReadFileBytes(Path("data-clickhouse.xml"));
    EXPECT_EQ(xml.find("terravox_as_"), std::string::npos) << xml;
    EXPECT_EQ(xml.rfind("<!-- Terravox Locator's country database (", 0), 0u) << xml;
}

TEST_F(ExportsWithAs, CsvAndClickHouseCarryTheAsAsTheLookupAtEveryEdge)
{
    const CommandResult made = Export("cidr-csv,clickhouse");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find(" networks and 10 AS networks as clickhouse to "), std::string::npos) << made.err;
    const std::vector<Block> cidr =
        ReadBlocks(ReadFileBytes(Path("data-cidr.csv")), "network,code2,code3,name,asn,as_name", 6);
    std::vector<Block> ases = ReadBlocks(ReadFileBytes(Path("data-clickhouse-as-ipv4.csv")), "", 3);
    const std::vector<Block> ases6 = ReadBlocks(ReadFileBytes(Path("data-clickhouse-as-ipv6.csv")), "", 3);
    EXPECT_TRUE(std::all_of(ases.begin(), ases.end(), [](const Block& b) { return !b.ipv6; }));
    EXPECT_TRUE(std::all_of(ases6.begin(), ases6.end(), [](const Block& b) { return b.ipv6; }));
    ases.insert(ases.end(), ases6.begin(), ases6.end());
    // The country dictionaries are as they were.
    std::vector<Block> countries = ReadBlocks(ReadFileBytes(Path("data-clickhouse-ipv4.csv")), false);
    const std::vector<Block> countries6 = ReadBlocks(ReadFileBytes(Path("data-clickhouse-ipv6.csv")), false);
    countries.insert(countries.end(), countries6.begin(), countries6.end());
    for (const std::string& address : AllEdges()) {
        if (address.rfind("::ffff:", 0) == 0) {
            continue;  // a CSV's consumer looks IPv4 up as IPv4
        }
        const std::optional<Country> country = Lookup(address);
        const std::optional<AsFound> as = LookupAs(address);
        EXPECT_EQ(InBlocks(cidr, address), country) << address;
        // Every line has its country, as without AS data.
        EXPECT_EQ(AsInBlocks(cidr, address, 3), country ? as : std::nullopt) << address;
        EXPECT_EQ(AsInBlocks(ases, address, 0), as) << address;
        EXPECT_EQ(InBlocks(countries, address), country) << address;
    }
    // In double quotes, where ClickHouse would read a single-quoted field.
    EXPECT_NE(
        ReadFileBytes(Path("data-clickhouse-as-ipv4.csv")).find("\n192.0.2.0/24,64500,\"'Example' One\"\n"),
        std::string::npos);
    const std::string xml = ReadFileBytes(Path("data-clickhouse.xml"));
    for (const std::string& needle :
         {std::string("<name>terravox_as_ipv4</name>"), std::string("<name>terravox_as_ipv6</name>"),
          "<path>" + Path("data-clickhouse-as-ipv6.csv") + "</path>",
          std::string("<name>asn</name>\n                <type>UInt32</type>\n                "
                      "<null_value>0</null_value>")}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }
    EXPECT_NE(
        ReadFileBytes(Path("data-clickhouse.sql"))
            .find("CREATE DICTIONARY IF NOT EXISTS terravox_as_ipv6 (prefix String, asn UInt32, as_name "
                  "String)\nPRIMARY KEY prefix\nSOURCE(FILE(PATH 'data-clickhouse-as-ipv6.csv' FORMAT "
                  "'CSV'))\nLAYOUT(IP_TRIE())"),
        std::string::npos);
}

// asn.dat is read as strictly for the exports as for a lookup: one that does
// not load fails the run, which then writes nothing.
TEST_F(ExportsWithAs, AsDataThatDoesNotLoadFailsTheExportsAndWritesNothing)
{
    dir_.Write("asn.dat", "AS1;One\n1.0.0.0;1.0.0.255;1\n1.0.0.0;1.0.0.9;1\n");
    const CommandResult made = Export("mmdb");
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("no file was written: the exports cannot be made: the AS data " +
                            Path("asn.dat") + ": line 3: the range does not begin after the range before it"),
              std::string::npos)
        << made.err;
    for (const char* name : {"data.dat", "data6.dat", "data.mmdb"}) {
        EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
    }
}

// A run that writes asn.dat (here of AS data alone, which leaves the
// databases as they were) makes the exports again from its new file.
TEST_F(Exports, ARunOfAsDataMakesTheExportsAgainWithItsAs)
{
    ASSERT_EQ(Export("mmdb,cidr-csv").status, 0);
    const std::string asns = dir_.Write("dbip-asn-lite-2026-06.csv",
                                        "1.0.0.0,1.0.0.127,64500,Example One\n"
                                        "100.64.0.0,100.64.0.255,64501,\"Other, Inc.\"\n"
                                        "2001:db8::8000,2001:db8::1:7fff,64501,\"Other, Inc.\"\n");
    const CommandResult made = MakeData("--ranges " + ShellQuoted(asns));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find(" networks and 3 AS networks as mmdb to "), std::string::npos) << made.err;
    MaxMindDb mmdb(Path("data.mmdb"));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS);
    EXPECT_EQ(mmdb.FindAs("1.0.0.1"), (AsFound{64500, "Example One"}));
    EXPECT_EQ(mmdb.FindAs("100.64.0.1"), (AsFound{64501, "Other, Inc."}));
    for (const char* address :
         {"1.0.0.127", "1.0.0.128", "100.64.0.0", "100.64.0.255", "2001:db8::7fff", "2001:db8::8000"}) {
        EXPECT_EQ(mmdb.FindAs(address), LookupAs(address)) << address;
        EXPECT_EQ(mmdb.Find(address), Lookup(address)) << address;
    }
    EXPECT_NE(ReadFileBytes(Path("data-cidr.csv")).find("\n1.0.0.0/25,AU,AUS,Australia,64500,Example One\n"),
              std::string::npos);
}

// The networks laid over each other answer, at every address, the country
// and the AS of the lists they come from, in order and apart, IPv4 first.
// The address `at` of a small test space of one family: IPv4's from 0.0.0.0,
// IPv6's from 2001:db8::.
IpAddress AddressAt(bool ipv6, std::uint64_t at)
{
    return ipv6 ? IpAddress{0x2001'0db8'0000'0000u, at} : MappedIPv4(static_cast<std::uint32_t>(at));
}

TEST(ExportNetworks, LaidOverEachOtherEachAddressAnswersBoth)
{
    std::mt19937 random(7);
    // Ranges of 0..47 of one family, in order and apart, some touching.
    const auto ranges = [&random](bool ipv6) {
        std::vector<AddressRange> made;
        for (std::uint64_t at = random() % 3; at < 48; at += 1 + random() % 3) {
            const std::uint64_t last = std::min<std::uint64_t>(at + random() % 6, 47);
            made.push_back({AddressAt(ipv6, at), AddressAt(ipv6, last)});
            at = last;
        }
        return made;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<CountryNetwork> countries;
        std::vector<CountryNetwork> ases;
        for (const bool ipv6 : {false, true}) {
            for (const AddressRange& range : ranges(ipv6)) {
                CountryNetwork country;
                static_cast<AddressRange&>(country) = range;
                country.code2 = random() % 2 != 0 ? "AU" : "CN";
                countries.push_back(country);
            }
            for (const AddressRange& range : ranges(ipv6)) {
                CountryNetwork as;
                static_cast<AddressRange&>(as) = range;
                as.asn = 1 + random() % 2;
                ases.push_back(as);
            }
        }
        const std::vector<ExportNetwork> laid = ExportNetworksOf(countries, ases);
        for (std::size_t i = 1; i < laid.size(); ++i) {
            EXPECT_TRUE((laid[i - 1].IsIPv4() && !laid[i].IsIPv4()) ||
                        (laid[i - 1].IsIPv4() == laid[i].IsIPv4() && laid[i - 1].last < laid[i].first))
                << round << ": " << i;
        }
        const auto holding = [](const auto& networks, bool ipv6, IpAddress address) {
            const auto found = std::find_if(networks.begin(), networks.end(), [&](const auto& network) {
                return network.IsIPv4() != ipv6 && network.first <= address && address <= network.last;
            });
            return found != networks.end() ? &*found : nullptr;
        };
        for (const bool ipv6 : {false, true}) {
            for (std::uint64_t low = 0; low < 48; ++low) {
                const IpAddress address = AddressAt(ipv6, low);
                const CountryNetwork* country = holding(countries, ipv6, address);
                const CountryNetwork* as = holding(ases, ipv6, address);
                const ExportNetwork* network = holding(laid, ipv6, address);
                if (country == nullptr && as == nullptr) {
                    EXPECT_EQ(network, nullptr) << round << ": " << low;
                    continue;
                }
                ASSERT_NE(network, nullptr) << round << ": " << low;
                EXPECT_EQ(network->country, country) << round << ": " << low;
                EXPECT_EQ(network->as, as) << round << ": " << low;
            }
        }
    }
}

// The exports' AS networks, of every AS, leave out what answers no AS (LOCAL
// addresses, IPv6's IPv4-mapped ones) and join neighbouring ranges of one AS.
TEST(ExportNetworks, AsNetworksOfEveryAsAreWhatTheLookupAnswers)
{
    const Result<AsData> data = ParseAsData(
        "AS1;One\n"
        "9.255.255.0;11.0.0.255;1\n"
        "11.0.1.0;11.0.1.255;1\n"
        "11.0.2.0;11.0.2.255;2\n"
        "126.0.0.0;127.255.255.255;2\n"
        "::;::ffff:ffff:ffff;2\n"
        "2001:db8::;2001:db8::ff;1\n"
        "fe80::;fe80::1;1\n");
    ASSERT_TRUE(data) << data.Message();
    std::vector<std::string> networks;
    for (const CountryNetwork& network : AsNetworksOf(*data, {})) {
        networks.push_back(AddressText(network.first) + "-" + AddressText(network.last) + " " +
                           std::to_string(network.asn) + " " + network.name);
    }
    EXPECT_EQ(networks,
              (std::vector<std::string>{"9.255.255.0-9.255.255.255 1 One", "11.0.0.0-11.0.1.255 1 One",
                                        "11.0.2.0-11.0.2.255 2 ", "126.0.0.0-126.255.255.255 2 ", "::-:: 2 ",
                                        "::2-::fffe:ffff:ffff 2 ", "2001:db8::-2001:db8::ff 1 One"}));
}

// The records point at the keys, country maps and names they share; with
// enough names the data section outgrows each smaller size of pointer, and
// every record still reads back.
TEST(MmdbWriter, PointersOfEachSizeLeadToTheirValues)
{
    constexpr std::uint32_t kCount = 5000;  // with names of 150 bytes: data past 526336 bytes
    CountryNetwork australia;
    australia.code2 = "AU";
    australia.code3 = "AUS";
    australia.name = "Australia";
    std::vector<CountryNetwork> ases(kCount);
    std::vector<ExportNetwork> networks(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ases[i].asn = 100 + i;
        ases[i].name = "AS name " + std::to_string(i);
        ases[i].name.resize(150, 'x');
        ExportNetwork& network = networks[i];
        network.first = MappedIPv4(0x0100'0000u + (i << 8));
        network.last = MappedIPv4(IPv4Number(network.first) | 0xFF);
        network.as = &ases[i];
        network.country = i % 2 == 0 ? &australia : nullptr;
    }
    const Result<std::string> file = WriteMmdb(networks, {"Terravox-Country", "test", 1, 0});
    ASSERT_TRUE(file) << file.Message();
    ScratchDir dir;
    MaxMindDb mmdb(dir.Write("pointers.mmdb", *file));
    ASSERT_EQ(mmdb.Opened(), MMDB_SUCCESS) << MMDB_strerror(mmdb.Opened());
    for (std::uint32_t i = 0; i < kCount; i += 7) {
        const std::string address = AddressText(MappedIPv4(IPv4Number(networks[i].first) + 9));
        EXPECT_EQ(mmdb.FindAs(address), (AsFound{100 + i, ases[i].name})) << address;
        EXPECT_EQ(mmdb.Find(address), i % 2 == 0 ? std::optional<Country>({"AU", "Australia"}) : std::nullopt)
            << address;
    }
    EXPECT_GT(mmdb.RecordOffset(AddressText(networks.back().first)), 526336u);
}

// Debian's Python 3, which has python3-maxminddb (another python3 on the
// PATH may not), running `script` with the arguments; nothing when the reader
// is not installed.
std::optional<CommandResult> DebianPython(const ScratchDir& dir, const std::string& script,
                                          const std::string& arguments)
{
    const std::string python = "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c ";
    if (RunShell(dir, python + "'import maxminddb'").status != 0) {
        return std::nullopt;
    }
    return RunShell(dir, python + ShellQuoted(script) + " " + arguments);
}

// The Python reader in its pure-Python mode decodes every string as UTF-8, as
// the format requires: a name, then the description.
constexpr const char* kReadName = R"(
import sys, maxminddb
reader = maxminddb.open_database(sys.argv[1], maxminddb.MODE_FILE)
print(reader.get(sys.argv[2])["country"]["names"]["en"])
print(reader.metadata().description["en"])
)";

// A name that is not UTF-8 (a Latin-1 file) is read as Latin-1 where it comes
// in, with a note naming the file and line, and exported as UTF-8.
TEST_F(Exports, NamesThatAreNotUtf8AreReadAsLatin1)
{
    const std::string folder = "GeoLite2-Country-CSV_20260602/";
    const std::string locations = dir_.Write(
        folder + "GeoLite2-Country-Locations-en.csv",
        "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,"
        "is_in_european_union\n2921044,en,EU,Europe,DE,Deutschland,1\n1,en,EU,Europe,QQ,Caf\xE9,0\n");
    const std::string blocks = dir_.Write(
        folder + "GeoLite2-Country-Blocks-IPv4.csv",
        "network,geoname_id,registered_country_geoname_id,represented_country_geoname_id,is_anonymous_proxy,"
        "is_satellite_provider,is_anycast\n1.0.0.0/24,1,1,,0,0,\n2.0.0.0/24,2921044,2921044,,0,0,\n"
        "2001:db8::/32,2921044,2921044,,0,0,\n");
    struct Case {
        const char* label;
        std::string overrides;  // overrides.dat, when there is one
        std::string options;
        std::string note;
    };
    const Case cases[] = {
        {"overrides.dat", "# mine\n16777216;16777471;QQ;XQQ;Caf\xE9\n",
         "--ranges " + ShellQuoted(ranges_) + " --ranges6 " + ShellQuoted(ranges6_),
         Path("overrides.dat") + ": line 2: QQ"},
        {"GeoLite2 locations in Latin-1", "", "--ranges " + ShellQuoted(blocks), locations + ": line 3: QQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* file : {"overrides.dat", "data.dat", "data6.dat"}) {
            std::filesystem::remove(Path(file));  // each case's source on its own, whatever its date
        }
        if (!c.overrides.empty()) {
            dir_.Write("overrides.dat", c.overrides);
        }
        const CommandResult made = MakeData(c.options + " --export mmdb");
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.err.find("note: " + c.note +
                                ": the name \"Caf\\xE9\" is not UTF-8; read as Latin-1: "
                                "\"Caf\u00e9\""),
                  std::string::npos)
            << made.err;
        const std::optional<CommandResult> read =
            DebianPython(dir_, kReadName, Path("data.mmdb") + " 1.0.0.1");
        if (!read) {
            GTEST_SKIP() << "python3-maxminddb is not installed (tools/deps.sh --tests)";
        }
        EXPECT_EQ(read->status, 0) << read->err;
        EXPECT_EQ(read->out.substr(0, read->out.find('\n')), "Caf\u00e9") << read->out;
    }
}

// A source's date line is its own text: "--" in it, a '-' at its end, markup
// and Latin-1 still make well-formed XML (Python's parser reads it as
// ClickHouse's would), and a description the MaxMind DB readers take.
TEST_F(Exports, SourceDateCannotBreakTheClickHouseXmlNorTheMaxMindDb)
{
    dir_.Write("geoip", std::string("# Generated: 2026-06-25 -- nightly <b> & caf\xE9 ---\n") + kTorRanges);
    const CommandResult made = Export("clickhouse,mmdb");
    ASSERT_EQ(made.status, 0) << made.err;
    constexpr const char* kParse = R"(
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
print(root.tag, *(d.findtext("name") for d in root.iter("dictionary")))
)";
    const std::optional<CommandResult> parsed =
        DebianPython(dir_, kParse, ShellQuoted(Path("data-clickhouse.xml")));
    if (!parsed) {
        GTEST_SKIP() << "python3-maxminddb is not installed (tools/deps.sh --tests)";
    }
    EXPECT_EQ(parsed->status, 0) << parsed->err << ReadFileBytes(Path("data-clickhouse.xml"));
    EXPECT_EQ(parsed->out, "dictionaries terravox_ipv4 terravox_ipv6\n");
    const std::string xml = ReadFileBytes(Path("data-clickhouse.xml"));
    EXPECT_NE(xml.find("2026-06-25 - - nightly <b> & caf\u00e9 - - - )"), std::string::npos) << xml;
    const std::optional<CommandResult> read = DebianPython(dir_, kReadName, Path("data.mmdb") + " 1.0.0.1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 0) << read->err;
    EXPECT_NE(read->out.find("2026-06-25 -- nightly <b> & caf\u00e9 ---"), std::string::npos) << read->out;
}

// The databases and their exports are put in place together or not at all:
// new databases beside older exports would answer otherwise than they.
TEST_F(Exports, ExportThatCannotBeWrittenWritesNoneAndSaysWhy)
{
    const std::string before = "1;2;AU;AUS;Before\n";
    dir_.Write("data.dat", before);
    std::filesystem::create_directory(Path("data.mmdb"));
    const CommandResult made = Export("cidr-csv,mmdb");
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("no file was written: the exports cannot be made: " + Path("data.mmdb") +
                            " exists and is not a regular file"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(ReadFileBytes(Path("data.dat")), before);
    EXPECT_FALSE(std::filesystem::exists(Path("data6.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("data-cidr.csv")));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".terravox~"), std::string::npos) << entry.path();
    }
    const CommandResult unknown = Export("geojson");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("geojson"), std::string::npos) << unknown.err;
}

}  // namespace
