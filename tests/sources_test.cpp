// The sources terravox-make-data reads besides Tor's files: each recognised
// from its content, converted by the real program into files that the
// database's own loaders read and answer from at the ranges' edges, its bad
// lines named, and a refresh from the source the header names.
#include "converter/sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/as_data_writer.h"
#include "converter/country_table.h"
#include "converter/database_writer.h"
#include "converter/location_source.h"
#include "converter/source_files.h"
#include "converter/source_reader.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "database/data_header.h"
#include "database/database.h"
#include "database/indexed_database.h"
#include "database/integrity.h"
#include "test_support.h"

namespace {

// The country table that each conversion here is given. GB and US have a common_name besides their
// name, and the expected answers "United Kingdom" and "United States" hold only while the common
// one is preferred. QQ and QZ, which the fixtures below use, are left out on purpose: adding them
// here would defeat the cases for codes the table lacks.
const std::string kSourcesPart1 = R"({"3166-1": [
  {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia"},
  {"alpha_2": "BR", "alpha_3": "BRA", "name": "Brazil"},
  {"alpha_2": "CN", "alpha_3": "CHN", "name": "China"},
  {"alpha_2": "DE", "alpha_3": "DEU", "name": "Germany"},
  {"alpha_2": "FR", "alpha_3": "FRA", "name": "France"},
  {"alpha_2": "GB", "alpha_3": "GBR", "name": "United Kingdom of Great Britain and Northern Ireland",
   "common_name": "United Kingdom"},
  {"alpha_2": "IE", "alpha_3": "IRL", "name": "Ireland"},
  {"alpha_2": "IN", "alpha_3": "IND", "name": "India"},
  {"alpha_2": "JP", "alpha_3": "JPN", "name": "Japan"},
  {"alpha_2": "US", "alpha_3": "USA", "name": "United States of America", "common_name": "United States"}
]})";
// A well-formed list with no entries. The converter's --iso3166-3 option and MakeCountryTable both
// take this second table, so the tests hand over an empty one and country names come from the
// first table alone.
const std::string kSourcesPart3 = R"({"3166-3": []})";

// DB-IP: both families in one file, ZZ for no country, an unsorted line and
// two overlapping ones.
const std::string kDbIp =
    "0.0.0.0,0.255.255.255,ZZ\n"
    "1.0.0.0,1.0.0.255,AU\n"
    "8.8.8.0,8.8.8.255,US\n"
    "1.0.1.0,1.0.3.255,CN\n"
    "1.0.2.0,1.0.4.255,CN\n"
    "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"
    "2a00:1450::,2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff,IE\n"
    "2c0f:ff00::,2c0f:ff00::ffff,QQ\n";

const std::string kIp2Location =
    "\"0\",\"16777215\",\"-\",\"-\"\r\n"
    "\"16777216\",\"16777471\",\"US\",\"United States of America\"\r\n"
    "\"16777472\",\"16778239\",\"CN\",\"China\"\r\n"
    "\"134744064\",\"134744319\",\"US\",\"United States of America\"\r\n"
    "\"4294967040\",\"4294967295\",\"QZ\",\"Quux, Land of\"\r\n";

// IP2Location's IPv6 file: 128-bit numbers, the IPv4-mapped block among them.
const std::string kIp2Location6 =
    "\"0\",\"281470681743359\",\"-\",\"-\"\n"
    "\"281470681743360\",\"281470698520575\",\"-\",\"-\"\n"
    "\"281470698520576\",\"281470698520831\",\"US\",\"United States of America\"\n"
    "\"281470698520832\",\"281474976710655\",\"-\",\"-\"\n"
    "\"281474976710656\",\"42540528726795050063891204319802818559\",\"-\",\"-\"\n"
    "\"42540528726795050063891204319802818560\",\"42540528806023212578155541913346768895\",\"JP\",\"Japan\"\n"
    "\"42540528806023212578155541913346768896\",\"340282366920938463463374607431768211455\",\"-\",\"-\"\n";

// DB-IP's ASN Lite: both families, an organisation quoted for its comma,
// "AS" before a number, a range of no AS, adjacent ranges of one AS and the
// largest AS number.
const std::string kDbIpAsn =
    "1.0.0.0,1.0.0.255,13335,\"Cloudflare, Inc.\"\n"
    "1.0.1.0,1.0.3.255,0,\n"
    "1.0.4.0,1.0.4.255,38803,Wirefreebroadband\n"
    "1.0.5.0,1.0.5.255,38803,Wirefreebroadband\n"
    "8.8.8.0,8.8.8.255,AS15169,Google LLC\n"
    "255.255.255.0,255.255.255.255,4294967295,Last\n"
    "2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,15169,Google LLC\n";

// IP2Location's LITE ASN, both files: "-" for no AS; the IPv6 file's
// numbers of 128 bits, the IPv4-mapped block (::ffff:1.0.0.0/120) among them.
const std::string kIp2LocationAsn =
    "\"0\",\"16777215\",\"0.0.0.0/8\",\"-\",\"-\"\r\n"
    "\"16777216\",\"16777471\",\"1.0.0.0/24\",\"13335\",\"CLOUDFLARENET\"\r\n"
    "\"134744064\",\"134744319\",\"8.8.8.0/24\",\"15169\",\"GOOGLE\"\r\n";
const std::string kIp2LocationAsn6 =
    "\"0\",\"281470681743359\",\"::/16\",\"-\",\"-\"\n"
    "\"281470698520576\",\"281470698520831\",\"::ffff:1.0.0.0/120\",\"64512\",\"MAPPED\"\n"
    "\"42540528726795050063891204319802818560\",\"42540528806023212578155541913346768895\","
    "\"2001:200::/32\",\"2500\",\"WIDE\"\n";

// 6255148 is a continent: its country_iso_code is empty, so a block that points to it has no
// country. 2635167 is used in the blocks only as a registered country. Some names are quoted and
// some are not, so both spellings of a field are read.
const std::string kGeoLocations =
    "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,is_in_european_"
    "union\n"
    "2077456,en,OC,Oceania,AU,Australia,0\n"
    "6252001,en,NA,\"North America\",US,\"United States\",0\n"
    "1861060,en,AS,Asia,JP,Japan,0\n"
    "6255148,en,EU,Europe,,,0\n"
    "2635167,en,EU,Europe,GB,\"United Kingdom\",1\n";

const std::string kGeoHeader =
    "network,geoname_id,registered_country_geoname_id,represented_country_geoname_id,is_anonymous_proxy,"
    "is_satellite_provider,is_anycast\n";

const std::string kGeoBlocks = kGeoHeader +
                               "1.0.0.0/24,2077456,2077456,,0,0,\n"
                               "5.0.0.0/16,,2635167,,0,0,\n"
                               "6.0.0.0/24,6255148,6255148,,0,0,\n"
                               "7.0.0.0/24,,,,1,0,\n"
                               "8.8.8.0/24,6252001,6252001,,0,0,\n"
                               "9.9.9.0/24,6252001,6252001,,0,0,1\n";

// The IPv6 blocks are a file of their own with the same header row. 2001:200::/32 ends at
// 2001:200:ffff:ffff:ffff:ffff:ffff:ffff, so 2001:201:: is the first address past it.
const std::string kGeoBlocks6 = kGeoHeader + "2001:200::/32,1861060,1861060,,0,0,\n";

// Writes `text` compressed, replacing a file already at `path`, which the refresh tests use to
// swap in a newer source. It returns void because ASSERT macros need that. A failed one leaves
// only this helper, so the calling test carries on with its failure already recorded.
void WriteGzip(const std::filesystem::path& path, const std::string& text)
{
    gzFile file = ::gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // gzwrite returns the number of uncompressed bytes it took, and 0 on an error, so the result
    // is compared with the size of the text and not with the size of the file.
    ASSERT_EQ(::gzwrite(file, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
    // Compressed data may stay buffered until the close, so a failed write can show up only here.
    // The converter must not be run on the file before this has succeeded.
    ASSERT_EQ(::gzclose(file), Z_OK);
}

// The written databases, loaded by the database's own loaders.
class Converted {
public:
    // Takes the paths of the two databases. A failed open is not reported here: database_ just
    // stays null, and the messages the loader sends go to an empty callback. Ask Loaded() before
    // Answer(), which dereferences the pointer.
    Converted(const std::string& data, const std::string& data6)
    {
        DatabaseFiles files;
        files.data = data;
        files.data6 = data6;
        files.data6Named = true;
        Result<std::unique_ptr<IndexedDatabase>> opened =
            IndexedDatabase::Open(files, false, [](const std::string&) {});
        if (opened) {
            database_ = std::move(*opened);
        }
    }
    bool Loaded() const { return database_ != nullptr; }
    // Gives the text of the answer, or "failed: " and the reason, so that a lookup that fails
    // shows its cause in the comparison of the test.
    std::string Answer(const std::string& address) const
    {
        // The type is written ::Answer because inside this class the plain name means the member
        // function.
        const Result<::Answer> answer = database_->Find(address.c_str());
        return answer ? answer->Text() : "failed: " + answer.Message();
    }

private:
    std::unique_ptr<IndexedDatabase> database_;
};

// A text source as ReadSource reads it, and its bad lines (empty: none).
struct ReadText {
    // `names` is what a GeoLite2 read looks its geoname_ids up in; the other kinds are read here
    // without it or with it alike. The family is IPv4 unless the caller says otherwise, which
    // matters for Tor's IPv6 file and for IP2Location's limit of 4294967295.
    ReadText(SourceKind kind, std::string_view text, Family family = Family::IPv4,
             const GeoNames* names = nullptr)
    {
        // `ranges` is filled even when the read fails: the lines that could be read are in it
        // beside the message about the bad ones. SourceBadLine counts on this when it looks at the
        // good lines around a bad one.
        const Status read = ReadSource(kind, text, &ranges, family, names);
        bad = read ? "" : read.Message();
    }

    SourceRanges ranges;
    std::string bad;  // one per line
};

// The ranges of one family (`ipv6`) in a list of either.
template <class Range>
std::vector<Range> OfFamily(const std::vector<Range>& ranges, bool ipv6)
{
    // Sorts a range by its first address alone. That is enough for sources whose ranges are cut at
    // the edges of the IPv4-mapped block, since no range then lies on both sides. With `ipv6`
    // false the test is IsIPv4(first) != false, so the IPv4 ranges stay; with true it is turned
    // round. The order of the list is kept.
    std::vector<Range> family;
    std::copy_if(ranges.begin(), ranges.end(), std::back_inserter(family),
                 [ipv6](const Range& range) { return IsIPv4(range.first) != ipv6; });
    return family;
}

// The AS of an address in asn.dat's data: its number (0: none) and name.
std::pair<std::uint32_t, std::string> AsAt(const AsData& data, const std::string& address)
{
    // An address that does not parse is recorded as a failure but does not stop the lookup, as an
    // ASSERT cannot be used in a function that returns a value. The name is copied into a string
    // so that the pair can be compared with an expected one.
    IpAddress value{};
    EXPECT_TRUE(ParseEitherFamily(address, &value)) << address;
    const std::uint32_t asn = data.Find(value).asn;
    return {asn, std::string(data.NameOf(asn))};
}

// Runs the real program against files in a scratch directory. Tests write a source with
// dir_.Write, pass it to Run, and then read the results through Data(), Data6() and AsFile().
// GoogleTest builds a new fixture object for each test, so no database is carried over from one
// test to the next, while several runs within one test share the same output directory.
class MakeDataFromSource : public ::testing::Test {
protected:
    // Must stay the first member: part1_, part3_ and out_ are initialised from it, and members are
    // initialised in the order they are declared.
    ScratchDir dir_;
    std::string part1_ = dir_.Write("part1.json", kSourcesPart1);
    std::string part3_ = dir_.Write("part3.json", kSourcesPart3);
    std::filesystem::path out_ = dir_.path() / "out";

    void SetUp() override { std::filesystem::create_directory(out_); }

    // Appends `options` to the command as they are, so callers have to pass paths through
    // ShellQuoted. The ISO tables and the output path are given on each run, including --refresh;
    // the source is not, which is why a refresh has to find it in the header of the database.
    CommandResult Run(const std::string& options)
    {
        return RunShell(dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + ShellQuoted(part1_) +
                                  " --iso3166-3 " + ShellQuoted(part3_) + " -o " +
                                  ShellQuoted((out_ / "data.dat").string()) + " " + options);
    }
    // Only this path is given to the program. data6.dat and asn.dat are expected beside it under
    // fixed names, so the three functions must keep agreeing with where the converter puts its
    // files.
    std::string Data() const { return (out_ / "data.dat").string(); }
    std::string Data6() const { return (out_ / "data6.dat").string(); }
    std::string AsFile() const { return (out_ / "asn.dat").string(); }
    // asn.dat as the lookups read it; it must load.
    AsData Ases() const
    {
        // A load that fails is recorded with EXPECT, since ASSERT needs a void function, and an
        // empty AsData is returned so that the test can go on. Its lookups then find no AS, and
        // the load failure recorded first is the one to look at.
        Result<AsData> data = LoadAsData(AsFile());
        EXPECT_TRUE(data) << data.Message();
        return data ? std::move(*data) : AsData{};
    }
};

// One source and what its conversion must give. The label comes from the base, so it is the first
// item in the braces of each case, and LabelName() takes the test's name from it.
struct SourceCase : LabeledCase {
    // A function and not a ready string, because the cases are built when the tests are
    // registered, before there is a scratch directory to write into.
    std::function<std::string(ScratchDir&)> prepare;  // writes the fixture; gives the options naming it
    const char* kind;                                 // as the header names it
    const char* date;                                 // part of the header's source date
    const char* licence;                              // part of the header's licence
    // Pairs of an address and the exact text of its answer. The addresses are mostly the first and
    // last of a range and the ones just outside it, where an error of one would show.
    std::vector<std::pair<const char*, const char*>> answers;
};

// The parameter comes through WithParamInterface because MakeDataFromSource already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SourceConversion : public MakeDataFromSource, public ::testing::WithParamInterface<SourceCase> {};

// Converts the source, asks the loaded databases for the listed addresses, refreshes, and then
// checks the headers. The headers are read after the refresh, so they are also shown to have
// survived it.
TEST_P(SourceConversion, WritesDatabasesThatAnswerAtTheRangesEdges)
{
    const SourceCase& c = GetParam();
    const CommandResult r = Run(c.prepare(dir_));
    ASSERT_EQ(r.status, 0) << r.err;
    // Opened before the refresh below, so these answers belong to the first conversion. Both paths
    // are given for each case, even where one source file holds both families.
    const Converted converted(Data(), Data6());
    ASSERT_TRUE(converted.Loaded());
    for (const auto& [address, answer] : c.answers) {
        EXPECT_EQ(converted.Answer(address), answer) << address;
    }
    const std::string data = ReadFileBytes(Data());
    const std::string data6 = ReadFileBytes(Data6());
    // No source is named here: the converter must find it from the header that the first run
    // wrote, whether that was a pair of files, a gzip file or a folder.
    const CommandResult refreshed = Run("--refresh");
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(ReadFileBytes(Data()), data) << "a refresh from the same files writes the same database";
    EXPECT_EQ(ReadFileBytes(Data6()), data6);
    // Both databases must carry the source's kind, date and licence. This holds for a single
    // source file as well, which has to describe itself in both headers.
    for (const std::string& file : {Data(), Data6()}) {
        SCOPED_TRACE(file);
        const std::string text = ReadFileBytes(file);
        // rfind(x, 0) == 0 asks whether the value starts with x, so details after the kind are
        // allowed. A missing header line becomes "", in which a kind that is not empty is not
        // found, so the check fails and does not pass by accident.
        EXPECT_EQ(HeaderValue(text, "Source kind").value_or("").rfind(c.kind, 0), 0u);
        EXPECT_NE(HeaderValue(text, "Source date").value_or("").find(c.date), std::string::npos)
            << HeaderValue(text, "Source date").value_or("");
        EXPECT_NE(HeaderValue(text, "Licence").value_or("").find(c.licence), std::string::npos);
    }
}

// The cases differ in how files are named and where the date comes from. UNKOWN is compared letter
// by letter with what the database answers, so the spelling here has to follow the database's. It
// stands both for addresses in no range and for ranges that the source gives to no country.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceConversion,
    ::testing::Values(
        SourceCase{"Tor",
                   [](ScratchDir& dir) {
                       return "--ranges " +
                              ShellQuoted(dir.Write("geoip",
                                                    "# Generated: Thu, 25 Jun 2026 04:33:59 GMT\n"
                                                    "# License:   CC BY-SA 4.0\n"
                                                    "16777216,16777471,AU\n16777472,16777599,??\n")) +
                              " --ranges6 " +
                              ShellQuoted(
                                  dir.Write("geoip6",
                                            "# Generated: Thu, 25 Jun 2026 04:33:59 GMT\n"
                                            "# License:   CC BY-SA 4.0\n"
                                            "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"));
                   },
                   "tor",
                   "Thu, 25 Jun 2026",
                   "CC BY-SA 4.0",
                   {{"0.255.255.255", "UNKOWN"},
                    {"1.0.0.0", "Australia"},
                    {"1.0.0.255", "Australia"},
                    {"1.0.1.0", "UNKOWN"},
                    {"2001:200::", "Japan"},
                    {"2001:201::", "UNKOWN"}}},
        SourceCase{"DbIpGzip",
                   [](ScratchDir& dir) {
                       // One file holds both families, so no --ranges6 is given and data6.dat must
                       // still come out. The name gives the date as a month only, and 2026-06 is
                       // expected without a day. The last answer is for QQ, which neither the ISO
                       // table nor the source can name.
                       WriteGzip(dir.path() / "dbip-country-lite-2026-06.csv.gz", kDbIp);
                       return "--ranges " +
                              ShellQuoted((dir.path() / "dbip-country-lite-2026-06.csv.gz").string());
                   },
                   "dbip",
                   "2026-06 (from the file name)",
                   "CC BY 4.0",
                   {{"0.255.255.255", "UNKOWN"},
                    {"1.0.0.0", "Australia"},
                    {"1.0.0.255", "Australia"},
                    {"1.0.1.0", "China"},
                    {"1.0.4.255", "China"},  // two overlapping ranges of one country, joined
                    {"1.0.5.0", "UNKOWN"},
                    {"8.8.8.8", "United States"},
                    {"2001:200::", "Japan"},
                    {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "UNKOWN"},
                    {"2001:201::", "UNKOWN"},
                    {"2a00:1450:ffff::1", "Ireland"},
                    {"2c0f:ff00::1", "Unrecognised region QQ"}}},
        SourceCase{"Ip2LocationBothFiles",
                   [](ScratchDir& dir) {
                       return "--ranges " + ShellQuoted(dir.Write("IP2LOCATION-LITE-DB1.CSV", kIp2Location)) +
                              " --ranges6 " +
                              ShellQuoted(dir.Write("IP2LOCATION-LITE-DB1.IPV6.CSV", kIp2Location6));
                   },
                   "ip2location",
                   "(the file's modification time)",
                   "CC BY-SA 4.0",
                   {{"0.255.255.255", "UNKOWN"},
                    {"1.0.0.0", "United States"},  // iso-codes' name, not the source's
                    {"1.0.1.0", "China"},
                    {"1.0.3.255", "China"},
                    {"1.0.4.0", "UNKOWN"},
                    {"255.255.255.255", "Quux, Land of"},  // the source's name for a code iso-codes lacks
                    {"2001:200::1", "Japan"},
                    {"2001:200:ffff:ffff:ffff:ffff:ffff:ffff", "Japan"},
                    {"2001:201::", "UNKOWN"}}},
        SourceCase{"Ip2LocationIPv6FileAlone",
                   [](ScratchDir& dir) {
                       return "--ranges " +
                              ShellQuoted(dir.Write("IP2LOCATION-LITE-DB1.IPV6.CSV", kIp2Location6));
                   },
                   "ip2location",
                   "(the file's modification time)",
                   "CC BY-SA 4.0",
                   {{"1.0.0.0", "United States"},  // from the IPv4-mapped block
                    {"1.0.0.255", "United States"},
                    {"1.0.1.0", "UNKOWN"},
                    {"::ffff:1.0.0.7", "United States"},
                    {"2001:200::1", "Japan"}}},
        SourceCase{
            "GeoLite2",
            [](ScratchDir& dir) {
                // The date is read from the digits at the end of this folder's name: 20260602
                // gives 2026-06-02. The locations file is written into the folder but not named in
                // the options, so the converter has to find it beside the blocks; leaving it out
                // or moving it would take the country names away.
                const std::string folder = "GeoLite2-Country-CSV_20260602/";
                dir.Write(folder + "GeoLite2-Country-Locations-en.csv", kGeoLocations);
                dir.Write(folder + "GeoLite2-Country-Blocks-IPv6.csv", kGeoBlocks6);
                return "--ranges " +
                       ShellQuoted(dir.Write(folder + "GeoLite2-Country-Blocks-IPv4.csv", kGeoBlocks)) +
                       " --ranges6 " +
                       ShellQuoted((dir.path() / folder / "GeoLite2-Country-Blocks-IPv6.csv").string());
            },
            "geolite2",
            "2026-06-02 (from the folder name)",
            "GeoLite2 End User License Agreement",
            {{"1.0.0.0", "Australia"},
             {"1.0.0.255", "Australia"},
             {"1.0.1.0", "UNKOWN"},
             {"5.0.255.255", "United Kingdom"},  // by the registered country
             {"6.0.0.1", "UNKOWN"},              // a continent is no country
             {"7.0.0.1", "Anonymous Proxy"},
             {"9.9.9.9", "Anycast"},
             {"8.8.8.8", "United States"},
             {"2001:200::", "Japan"},
             {"2001:201::", "UNKOWN"}}}),
    LabelName());

// Recognition works from the text alone, with no file name to help, so the cases show which
// details tell similar files apart.
TEST(Sources, AreRecognisedFromTheirContent)
{
    // The two Tor IPv6 and DB-IP IPv6 cases hold the same line of data; only the comment line
    // before it makes the first one Tor's. The byte order mark is a literal of its own because a
    // hex escape takes in all hex digits that follow: "\xBF1" would be read as one escape and not
    // as \xBF and a 1.
    const struct {
        const char* label;
        std::string text;
        std::optional<SourceKind> kind;
        const char* why;
    } cases[] = {
        {"Tor IPv4", "# Generated: today\n16777216,16777471,AU\n", SourceKind::Tor, ""},
        {"Tor IPv6, after its header", "# header\n2001:200::,2001:200::ff,JP\n", SourceKind::Tor, ""},
        {"DB-IP",
         "\xEF\xBB\xBF"
         "1.0.0.0,1.0.0.255,AU\n",
         SourceKind::DbIp, ""},
        {"DB-IP, IPv6 first", "2001:200::,2001:200::ff,JP\n", SourceKind::DbIp, ""},
        {"IP2Location", kIp2Location, SourceKind::Ip2Location, ""},
        {"IP2Location IPv6", kIp2Location6, SourceKind::Ip2Location, ""},
        {"GeoLite2 blocks", kGeoBlocks, SourceKind::GeoLite2, ""},
        {"GeoLite2 locations", kGeoLocations, std::nullopt, "a GeoLite2 locations file"},
        {"DB-IP ASN", kDbIpAsn, SourceKind::AsnCsv, ""},
        {"DB-IP ASN, IPv6 first", "2001:4860::,2001:4860::ff,15169,Google LLC\n", SourceKind::AsnCsv, ""},
        {"IP2Location ASN", kIp2LocationAsn, SourceKind::AsnCsv, ""},
        {"IP2Location ASN IPv6", kIp2LocationAsn6, SourceKind::AsnCsv, ""},
        {"semicolons", "1;2;AU;AUS;Australia\n", std::nullopt,
         "its first line of data has the shape of no source it knows (the line is not quoted)"},
        {"comments only", "# nothing\n\n", std::nullopt, "it holds no line of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result<SourceKind> found = RecogniseSource(c.text);
        // Both sides are optionals, so a refused text and an expected nullopt compare equal, and a
        // wrong kind is shown as such.
        EXPECT_EQ(found ? std::optional<SourceKind>(*found) : std::nullopt, c.kind);
        const std::string why = found ? "" : found.Message();
        // For recognised texts both strings are empty, and an empty string is found at position 0,
        // so this check only has an effect for the refused ones.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (!found) {
            // The comparison is true in two ways: the text holds no data and the kind is NotFound,
            // or it holds data of an unknown shape and the kind is something else. So callers can
            // tell an empty file from a foreign one without reading the message.
            EXPECT_EQ(found.Kind() == FailureKind::NotFound, why == "it holds no line of data")
                << "no line of data is told apart by its kind: " << why;
        }
    }
}

// One faulty line, without its newline, and a part of the message it must cause. Only a part is
// compared, so the wording around it may change.
struct BadSourceLine : LabeledCase {
    SourceKind kind;
    const char* line;
    const char* problem;
};

class SourceBadLine : public ::testing::TestWithParam<BadSourceLine> {};

// Each bad line is named with its number and what is wrong; the lines around
// it still read.
TEST_P(SourceBadLine, IsNamedWithItsLineNumber)
{
    const BadSourceLine& c = GetParam();
    std::string before;
    std::string after;
    switch (c.kind) {
        case SourceKind::DbIp:
            before = "1.0.0.0,1.0.0.255,AU\n";
            after = "\n2.0.0.0,2.0.0.255,AU\n";
            break;
        case SourceKind::Ip2Location:
            before = "\"0\",\"16777215\",\"-\",\"-\"\n";
            after = "\n\"16777216\",\"16777471\",\"AU\",\"Australia\"\n";
            break;
        case SourceKind::GeoLite2:
            before = kGeoHeader;
            after = "\n1.0.0.0/24,2077456,2077456,,0,0,\n";
            break;
        case SourceKind::AsnCsv:
            before = "1.0.0.0,1.0.0.255,13335,Cloudflare\n";
            after = "\n2.0.0.0,2.0.0.255,7,Seven\n";
            break;
        case SourceKind::Tor:
        case SourceKind::Location:  // binary: read through their libraries
        case SourceKind::MaxMindDb:
            break;
    }
    // Passed for all kinds, though only the GeoLite2 rows need it. The good row in `after` uses
    // 2077456, which has to be in kGeoLocations for that line to count as good.
    const GeoNames names = *ReadGeoNames(kGeoLocations);
    const ReadText read(c.kind, before + c.line + after, Family::IPv4, &names);
    // Messages are separated by newlines, so a newline here would mean that a good neighbour was
    // refused too, or that one fault was reported twice.
    EXPECT_EQ(read.bad.find('\n'), std::string::npos) << "one bad line: " << read.bad;
    EXPECT_EQ(read.bad.rfind("line 2: ", 0), 0u) << read.bad;
    EXPECT_NE(read.bad.find(c.problem), std::string::npos) << read.bad;
    // AS data is kept in a list of its own; for ASN files the country list stays empty and would
    // give 0.
    const std::size_t good =
        c.kind == SourceKind::AsnCsv ? read.ranges.as.ranges.size() : read.ranges.ranges.size();
    // DB-IP and ASN texts have two good ranges. For the others the first line gives none: it is
    // GeoLite2's header row, or an IP2Location range whose country is "-". That leaves the one in
    // `after`.
    EXPECT_EQ(good, c.kind == SourceKind::DbIp || c.kind == SourceKind::AsnCsv ? 2u : 1u)
        << "the good lines around it";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SourceBadLine,
    ::testing::Values(
        BadSourceLine{"DbIpTwoFields", SourceKind::DbIp, "1.0.0.0,1.0.0.255", "expected first,last,CC"},
        BadSourceLine{"DbIpOpenQuote", SourceKind::DbIp, "\"1.0.0.0,1.0.0.255,AU", "expected first,last,CC"},
        BadSourceLine{"DbIpMixedFamilies", SourceKind::DbIp, "1.0.0.0,2001::,AU", "two IPv4 or two IPv6"},
        BadSourceLine{"DbIpDecimalNumbers", SourceKind::DbIp, "16777216,16777471,AU", "two IPv4 or two IPv6"},
        BadSourceLine{"DbIpFirstAboveLast", SourceKind::DbIp, "1.0.0.9,1.0.0.1,AU", "above the last"},
        BadSourceLine{"DbIpLowerCaseCode", SourceKind::DbIp, "1.0.0.0,1.0.0.255,au", "country code"},
        BadSourceLine{"Ip2LocationThreeFields", SourceKind::Ip2Location, "\"1\",\"2\",\"AU\"",
                      "expected \"from\",\"to\",\"CC\",\"name\""},
        BadSourceLine{"Ip2LocationDotted", SourceKind::Ip2Location, "\"1.0.0.0\",\"1.0.0.255\",\"AU\",\"x\"",
                      "decimal numbers"},
        BadSourceLine{"Ip2LocationPastIPv4", SourceKind::Ip2Location,
                      "\"4294967296\",\"4294967296\",\"AU\",\"x\"", "from 0 to 4294967295"},
        BadSourceLine{"Ip2LocationPast128Bits", SourceKind::Ip2Location,
                      "\"1\",\"340282366920938463463374607431768211456\",\"AU\",\"x\"", "decimal numbers"},
        BadSourceLine{"Ip2LocationFirstAboveLast", SourceKind::Ip2Location, "\"9\",\"1\",\"AU\",\"x\"",
                      "above the last"},
        BadSourceLine{"Ip2LocationBadCode", SourceKind::Ip2Location, "\"1\",\"2\",\"A\",\"x\"",
                      "country code"},
        BadSourceLine{"GeoLite2NoPrefix", SourceKind::GeoLite2, "2.0.0.0,2077456,2077456,,0,0,",
                      "an address and a prefix length"},
        BadSourceLine{"GeoLite2HostBits", SourceKind::GeoLite2, "2.0.0.1/24,2077456,2077456,,0,0,",
                      "bits set past its prefix"},
        BadSourceLine{"GeoLite2LongPrefix", SourceKind::GeoLite2, "2.0.0.0/33,2077456,2077456,,0,0,",
                      "at most 32"},
        BadSourceLine{"GeoLite2LongPrefix6", SourceKind::GeoLite2, "2001::/129,2077456,2077456,,0,0,",
                      "at most 128"},
        BadSourceLine{"GeoLite2FieldCount", SourceKind::GeoLite2, "2.0.0.0/24,2077456", "expected 7 fields"},
        BadSourceLine{"GeoLite2UnknownGeoname", SourceKind::GeoLite2, "2.0.0.0/24,999,999,,0,0,",
                      "the geoname_id 999 is not in the locations file"},
        BadSourceLine{"GeoLite2GeonameNotANumber", SourceKind::GeoLite2, "2.0.0.0/24,AU,,,0,0,",
                      "geoname_id must be a number"},
        BadSourceLine{"GeoLite2BadFlag", SourceKind::GeoLite2, "2.0.0.0/24,2077456,2077456,,0,2,",
                      "flag must be 0 or 1"},
        BadSourceLine{"AsnCsvThreeFields", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,13335",
                      "expected first,last,ASN,organisation"},
        BadSourceLine{"AsnCsvMixedFamilies", SourceKind::AsnCsv, "1.0.1.0,2001::,1,x",
                      "two IPv4 or two IPv6"},
        BadSourceLine{"AsnCsvFirstAboveLast", SourceKind::AsnCsv, "1.0.1.9,1.0.1.1,1,x", "above the last"},
        BadSourceLine{"AsnCsvAsPast32Bits", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,4294967296,x",
                      "1 to 4294967295"},
        BadSourceLine{"AsnCsvAsLeadingZero", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,07,x", "1 to 4294967295"},
        BadSourceLine{"AsnCsvAsNegative", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,-7,x", "1 to 4294967295"},
        BadSourceLine{"AsnCsvAsEmpty", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,,x", "1 to 4294967295"},
        BadSourceLine{"AsnCsvAsPrefixAlone", SourceKind::AsnCsv, "1.0.1.0,1.0.1.255,AS,x", "1 to 4294967295"},
        BadSourceLine{"AsnCsvOverlap", SourceKind::AsnCsv, "1.0.0.255,1.0.1.0,7,Seven",
                      "the range overlaps that of line 1"},
        BadSourceLine{"AsnCsvOverlapOfNoAs", SourceKind::AsnCsv, "0.0.0.0,1.0.0.0,0,",
                      "the range overlaps that of line 1"}),
    LabelName());

// A location database changed after it was signed is refused unless the
// user asks for it; without the key nothing is checked.
TEST(Sources, LocationDatabaseWhoseSignatureFailsIsRefusedUnlessAsked)
{
    // The directory is a macro set by the build, and it holds ready-made databases with their key.
    // They cannot be written by the test itself, so changes to them have to be made where they are
    // produced.
    const std::string folder = TERRAVOX_LOCATION_DIR;
    const std::string key = folder + "/signing-key.pem";
    const std::string changed = folder + "/changed-after-signing.db";

    // The second argument asks for a failed signature to be refused. A good signature leaves no
    // warning, only a header line that names the key.
    const Result<SourceRanges> signed_ = ReadLocationDatabase(folder + "/signed.db", true, key);
    ASSERT_TRUE(signed_) << signed_.Message();
    EXPECT_NE(signed_->header.find("Signature: verified with " + key), std::string::npos);
    EXPECT_EQ(signed_->warning, "");

    // The same key and the same request, but a file altered after signing. The whole message is
    // compared, since it has to name the file, the key and the option that lets the user go on.
    const Result<SourceRanges> refused = ReadLocationDatabase(changed, true, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Message(), changed + ": its signature does not verify with " + key +
                                     ": it was changed or damaged since it was signed (--no-verify converts "
                                     "it all the same)");

    // With false the data is given all the same, but the result is marked twice: in the header,
    // which goes with the converted data, and in the warning.
    const Result<SourceRanges> asked = ReadLocationDatabase(changed, false, key);
    ASSERT_TRUE(asked) << asked.Message();
    EXPECT_NE(asked->header.find("Signature: DOES NOT VERIFY"), std::string::npos);
    EXPECT_NE(asked->warning.find("does not verify"), std::string::npos);
    EXPECT_EQ(OfFamily(asked->ranges, false).size(), 1u);

    // Refusal is asked for again, yet the changed file is read, because the key file does not
    // exist. The header then says "not checked", so that it cannot be taken for a verified one.
    const Result<SourceRanges> unchecked = ReadLocationDatabase(changed, true, folder + "/no-such-key.pem");
    ASSERT_TRUE(unchecked) << unchecked.Message();
    EXPECT_NE(unchecked->header.find("Signature: not checked"), std::string::npos);
}

// A location database's ASes (with-ases.db: 1.0.0.0/16 of AS13335 holding
// 1.0.1.0/24 of AS64512, 1.0.2.0/24 of no AS and 1.0.4.0/24 of AS13335;
// 2001:db8::/32 of AS2147483647 holding 2001:db8:1::/48 of AS7, which it does
// not name), written with python3-location's Writer: the innermost network
// that holds an address gives its AS, as libloc's lookup does.
TEST(Sources, LocationDatabaseGivesTheInnermostNetworksAs)
{
    const std::string folder = TERRAVOX_LOCATION_DIR;
    // The key path does not exist, so the signature plays no part in this test and the file needs
    // none that fits a key.
    const Result<SourceRanges> read =
        ReadLocationDatabase(folder + "/with-ases.db", true, folder + "/no-such-key.pem");
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(read->as.none.ipv4, 1u);
    // Built by hand from what was read, without going through WriteAsData. That keeps the names as
    // the source has them, so the escape sequence in AS64512's name is still there in the answers
    // below.
    AsData ases;
    for (const AsSourceRange& range : read->as.ranges) {
        if (IsIPv4(range.first)) {
            ases.ranges4.push_back({IPv4Number(range.first), IPv4Number(range.last), range.asn});
        } else {
            ases.ranges6.push_back({range.first, range.last, range.asn});
        }
    }
    for (const auto& [asn, name] : read->as.names) {
        ases.names.push_back({asn, name});
    }
    EXPECT_EQ(ases.ranges4.size(), 3u) << "1.0.4.0/24 joined to the rest of its /16";
    // The addresses are taken inside the inner networks and on both sides of them. 2001:db8:2:: is
    // the first address after the inner /48, where the outer network must answer again, and AS7
    // keeps its number although its name is empty.
    const std::pair<const char*, std::pair<std::uint32_t, std::string>> answers[] = {
        {"1.0.0.0", {13335, "Cloudflare, Inc."}},
        {"1.0.1.5", {64512, "Inner\x1b[31m"}},  // made fit for its line only when written
        {"1.0.2.5", {0, ""}},
        {"1.0.3.0", {13335, "Cloudflare, Inc."}},
        {"1.0.4.1", {13335, "Cloudflare, Inc."}},
        {"1.0.255.255", {13335, "Cloudflare, Inc."}},
        {"1.1.0.0", {0, ""}},
        {"2001:db8::1", {2147483647, "Top"}},
        {"2001:db8:1::1", {7, ""}},
        {"2001:db8:2::", {2147483647, "Top"}},
    };
    for (const auto& [address, as] : answers) {
        EXPECT_EQ(AsAt(ases, address), as) << address;
    }
}

// A location database's IPv6 network across the IPv4-mapped block
// (across-mapped.db: ::/79 of AU and AS7 holding 1.0.0.0/24 of CN, written
// with python3-location's Writer) is cut at the block's edges as a text
// source's range is: its mapped part answers IPv4 addresses, around the
// IPv4 network inside it.
TEST(Sources, LocationDatabaseNetworkAcrossTheIPv4MappedBlockIsCutAtItsEdges)
{
    const std::string folder = TERRAVOX_LOCATION_DIR;
    const Result<SourceRanges> read =
        ReadLocationDatabase(folder + "/across-mapped.db", true, folder + "/no-such-key.pem");
    ASSERT_TRUE(read) << read.Message();
    std::vector<std::string> countries;
    // AddressText writes the mapped addresses in dotted form, so the text also shows which parts
    // count as IPv4.
    for (const SourceRange& range : read->ranges) {
        countries.push_back(AddressText(range.first) + "-" + AddressText(range.last) + " " + range.code);
    }
    // A /79 leaves 49 free bits, so ::/79 runs up to ::1:ffff:ffff:ffff. The mapped block lies
    // inside it, which gives one part below, one above and the block itself; the CN network then
    // splits the block once more. That makes five entries, in order of address.
    EXPECT_EQ(countries, (std::vector<std::string>{"::-::fffe:ffff:ffff AU", "0.0.0.0-0.255.255.255 AU",
                                                   "1.0.0.0-1.0.0.255 CN", "1.0.1.0-255.255.255.255 AU",
                                                   "::1:0:0:0-::1:ffff:ffff:ffff AU"}));
    EXPECT_EQ(OfFamily(read->as.ranges, false).size(), 2u) << "AS7 around the network of no AS";
    EXPECT_EQ(OfFamily(read->as.ranges, true).size(), 2u);
    EXPECT_EQ(read->as.none.ipv4, 1u);
}

// Columns are found through the header row, so a file that starts with data must be refused and
// not read with guessed columns. The test covers the locations file, the blocks file and files
// that hold nothing.
TEST(Sources, GeoLite2FilesWithoutTheirHeaderRowAreRefused)
{
    const Result<GeoNames> names = ReadGeoNames("2077456,en,OC,Oceania,AU,Australia,0\n");
    ASSERT_FALSE(names);
    EXPECT_EQ(names.Message().rfind("line 1: ", 0), 0u) << names.Message();
    EXPECT_NE(names.Message().find("it lacks geoname_id"), std::string::npos) << names.Message();
    // Read without a names table, to show that the missing header is reported first. There is one
    // message for the whole file and not a second one for the row that followed.
    const ReadText read(SourceKind::GeoLite2, "1.0.0.0/24,2077456,2077456,,0,0,\n");
    EXPECT_EQ(read.bad.find('\n'), std::string::npos) << read.bad;
    EXPECT_NE(read.bad.find("expected the header row network,geoname_id"), std::string::npos) << read.bad;
    // A file of blank lines counts as empty too. There is no line to point at, so the message must
    // not carry a line number.
    for (const char* empty : {"", "\n\n"}) {
        const Result<GeoNames> none = ReadGeoNames(empty);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.Message(), "it holds no line: expected the header row geoname_id,...")
            << "not \"line 0\"";
    }
}

TEST(Sources, DatesComeFromNamesOnlyWhenTheyAreDaysOfTheCalendar)
{
    // Expected results for one file name; the content of the file does not matter, as it is only
    // "x".
    struct Case {
        SourceKind kind;
        const char* file;
        const char* date;  // empty: the file's modification time
    };
    // Months 13 and 00 are out of range. 20260230 has a valid month and a day below 32 but is the
    // 30th of February, so a check of the two ranges alone would let it through.
    const Case cases[] = {
        {SourceKind::DbIp, "dbip-country-lite-2026-06.csv", "2026-06 (from the file name)"},
        {SourceKind::DbIp, "dbip-country-lite-2026-13.csv", ""},
        {SourceKind::DbIp, "dbip-country-lite-2026-00.csv", ""},
        {SourceKind::GeoLite2, "GeoLite2-Country-CSV_20260602/Blocks.csv",
         "2026-06-02 (from the folder name)"},
        {SourceKind::GeoLite2, "GeoLite2-Country-CSV_20261399/Blocks.csv", ""},
        {SourceKind::GeoLite2, "GeoLite2-Country-CSV_20260230/Blocks.csv", ""},
    };
    const ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The file is really written, because for the names that hold no valid date the result
        // comes from its modification time.
        const std::string date = SourceDate(c.kind, dir.Write(c.file, "x"), "");
        if (c.date[0] != '\0') {
            EXPECT_EQ(date, c.date);
        } else {
            EXPECT_NE(date.find("(the file's modification time)"), std::string::npos) << date;
        }
    }
}

// Both codes for "no country" are checked in each family, so that neither is kept as a range with
// an odd code.
TEST(Sources, TorsNoCountryCodesAreLeftOutInBothFamilies)
{
    const ReadText ipv4(SourceKind::Tor, "# header\n1,2,??\n3,4,ZZ\n5,6,AU\n", Family::IPv4);
    // The count is of ranges, not addresses: 1 to 2 and 3 to 4 cover four addresses and give 2.
    EXPECT_EQ(ipv4.ranges.noCountry.ipv4, 2u);
    ASSERT_EQ(ipv4.ranges.ranges.size(), 1u);
    EXPECT_EQ(ipv4.ranges.ranges[0].code, "AU");
    const ReadText ipv6(SourceKind::Tor,
                        "# header\n2a06:9801:2b5::,2a06:9801:2b5::ff,ZZ\n2001:db8::,2001:db8::ff,??\n"
                        "::ffff:1.0.0.0,::ffff:1.0.0.255,??\n",
                        Family::IPv6);
    EXPECT_EQ(ipv6.ranges.noCountry.ipv6, 3u) << "the IPv4-mapped range too: the file is of IPv6";
    EXPECT_TRUE(ipv6.ranges.ranges.empty()) << "ZZ is no region to be named";
    EXPECT_EQ(ipv6.bad, "");
}

// A range of IPv6 that reaches into the IPv4-mapped block is cut at the
// block's edges, its mapped part IPv4, from every text source that can give
// one (a range of AS data too); Tor's IPv6 file, of IPv6 only, keeps it whole.
// Each part goes to the database of its family.
TEST(Sources, RangesAcrossTheIPv4MappedBlockAreCutAtItsEdges)
{
    using Parts = std::vector<std::pair<const char*, const char*>>;
    // The parts expected when a range starts 256 addresses below the mapped block and ends 256
    // addresses into the space above it. The IP2Location cases write the same ends as decimals:
    // 281470681743104 is 281470681743360 - 256, and 281474976710911 is 281474976710656 + 255.
    const Parts both = {{"::fffe:ffff:ff00", "::fffe:ffff:ffff"},
                        {"::ffff:0.0.0.0", "::ffff:255.255.255.255"},
                        {"::1:0:0:0", "::1:0:0:ff"}};
    // One source text holding a single range, and the parts it must be read as. The text is a
    // std::string because the GeoLite2 case joins it to the header row. Only Tor's IPv6 file needs
    // to set the family.
    struct Case {
        const char* label;
        SourceKind kind;
        std::string text;
        Parts parts;  // in order; those in the IPv4-mapped block are IPv4
        Family family = Family::IPv4;
    };
    const Case cases[] = {
        {"DB-IP, both edges", SourceKind::DbIp, "::fffe:ffff:ff00,::1:0:0:ff,AU\n", both},
        {"DB-IP, the lower edge",
         SourceKind::DbIp,
         "::fffe:ffff:ff00,::ffff:0.0.0.255,AU\n",
         {{"::fffe:ffff:ff00", "::fffe:ffff:ffff"}, {"::ffff:0.0.0.0", "::ffff:0.0.0.255"}}},
        {"DB-IP, the upper edge",
         SourceKind::DbIp,
         "::ffff:255.255.255.0,::1:0:0:ff,AU\n",
         {{"::ffff:255.255.255.0", "::ffff:255.255.255.255"}, {"::1:0:0:0", "::1:0:0:ff"}}},
        {"IP2Location IPv6", SourceKind::Ip2Location,
         "\"281470681743104\",\"281474976710911\",\"AU\",\"Australia\"\n", both},
        {"GeoLite2",
         SourceKind::GeoLite2,
         kGeoHeader + "::/79,2077456,2077456,,0,0,\n",
         {{"::", "::fffe:ffff:ffff"},
          {"::ffff:0.0.0.0", "::ffff:255.255.255.255"},
          {"::1:0:0:0", "::1:ffff:ffff:ffff"}}},
        {"DB-IP ASN", SourceKind::AsnCsv, "::fffe:ffff:ff00,::1:0:0:ff,7,Seven\n", both},
        {"IP2Location ASN", SourceKind::AsnCsv,
         "\"281470681743104\",\"281474976710911\",\"-\",\"7\",\"Seven\"\n", both},
        {"Tor's IPv6 file",
         SourceKind::Tor,
         "::fffe:ffff:ff00,::1:0:0:ff,AU\n",
         {{"::fffe:ffff:ff00", "::1:0:0:ff"}},
         Family::IPv6},
    };
    // Both tables are dereferenced without a check, as the fixtures they are made from are well
    // formed. `names` has to outlive the reads in the loop, which get a pointer to it.
    const GeoNames names = *ReadGeoNames(kGeoLocations);
    const CountryTable table = *MakeCountryTable(kSourcesPart1, kSourcesPart3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ReadText read(c.kind, c.text, c.family, &names);
        ASSERT_EQ(read.bad, "");
        std::vector<std::pair<IpAddress, IpAddress>> parts;
        // Counts the parts meant for the IPv6 database. The rest must go to the IPv4 one, so this
        // single number gives the expected size of both files below.
        std::size_t ipv6Parts = 0;
        for (const auto& [first, last] : c.parts) {
            parts.emplace_back();
            ASSERT_TRUE(ParseIPv6(first, &parts.back().first) && ParseIPv6(last, &parts.back().second));
            // Asks with the ranges that were read and not with the address alone, as the kind of
            // source has a say: Tor's IPv6 file keeps its range whole and in IPv6.
            ipv6Parts += IsIPv6Range(read.ranges, parts.back().first) ? 1 : 0;
        }
        std::vector<std::pair<IpAddress, IpAddress>> got;
        // Gathers the country ranges and then the AS ranges in one list. A source here fills only
        // one of the two, so the same comparison serves both kinds, and a source that filled both
        // would fail it.
        for (const auto& range : read.ranges.ranges) {
            got.emplace_back(range.first, range.last);
        }
        for (const auto& range : read.ranges.as.ranges) {
            got.emplace_back(range.first, range.last);
        }
        EXPECT_EQ(got, parts);
        // AS data is followed all the way: written as text, parsed back and counted. The same data
        // is passed for both arguments, and the counts show that no part is written twice: for
        // `both`, one IPv4 range and two IPv6 ranges.
        if (c.kind == SourceKind::AsnCsv) {
            const Result<AsConversion> written =
                WriteAsData(read.ranges.as, read.ranges.as, SourceDescription{});
            ASSERT_TRUE(written) << written.Message();
            const Result<AsData> back = ParseAsData(written->text);
            ASSERT_TRUE(back) << back.Message();
            EXPECT_EQ(back->ranges4.size(), parts.size() - ipv6Parts);
            EXPECT_EQ(back->ranges6.size(), ipv6Parts);
            continue;
        }
        // Writes both databases from the same ranges; each must take only its own parts. For
        // `both` that is 1 for IPv4 and 2 for IPv6, and for Tor's IPv6 file 0 and 1.
        for (const bool ipv6 : {false, true}) {
            const Result<Conversion> written = WriteDatabase(read.ranges, ipv6, SourceDescription{}, table);
            ASSERT_TRUE(written) << written.Message();
            EXPECT_EQ(written->ranges, ipv6 ? ipv6Parts : parts.size() - ipv6Parts) << "IPv6: " << ipv6;
        }
    }
}

// Covers the two ends of the conversion: the largest value that fits, and the carry out of the low
// 64 bits. 18446744073709551616 is 2^64, so the high half becomes 1 and the low half 0.
TEST(Sources, DecimalAddressesUseAll128Bits)
{
    IpAddress address{};
    ASSERT_TRUE(ParseDecimal128("340282366920938463463374607431768211455", &address));
    EXPECT_EQ(address, kLastAddress);
    ASSERT_TRUE(ParseDecimal128("18446744073709551616", &address));
    EXPECT_EQ(address, (IpAddress{1, 0})) << "the carry into the high half";
    // The first is 2^128, one more than fits, and must not wrap round to 0. The others are forms
    // that C library conversions would take in part or in full, such as a sign, a leading space or
    // a hex prefix; only plain digits may pass.
    for (const char* bad : {"340282366920938463463374607431768211456", "", "-1", "1e5", "0x10", " 1"}) {
        EXPECT_FALSE(ParseDecimal128(bad, &address)) << bad;
    }
}

// Both shapes of ASN CSV give each family's ranges of an AS and the ASes'
// names; a range of no AS is counted, and a later name of an AS is warned of.
TEST(Sources, AsnCsvFilesGiveRangesAndNames)
{
    const ReadText read(SourceKind::AsnCsv, kDbIpAsn +
                                                "9.9.9.0,9.9.9.255,15169,Google Again\n"
                                                "7.0.0.0,7.0.0.0,as64512,Caf\xE9\n");
    ASSERT_EQ(read.bad, "");
    const SourceRanges& dbip = read.ranges;
    EXPECT_TRUE(dbip.ranges.empty()) << "no country";
    EXPECT_EQ(OfFamily(dbip.as.ranges, false).size(), 7u);
    EXPECT_EQ(OfFamily(dbip.as.ranges, true).size(), 1u);
    EXPECT_EQ(dbip.as.none.ipv4, 1u);
    // AS15169 keeps "Google LLC", which came before "Google Again". The byte \xE9 has become
    // \xC3\xA9, the UTF-8 form of the same Latin-1 letter, so the names can be written as UTF-8.
    EXPECT_EQ(dbip.as.names, (std::map<std::uint32_t, std::string>{{13335, "Cloudflare, Inc."},
                                                                   {15169, "Google LLC"},
                                                                   {38803, "Wirefreebroadband"},
                                                                   {64512, "Caf\xC3\xA9"},
                                                                   {4294967295u, "Last"}}));
    EXPECT_EQ(dbip.warning,
              "1 line(s) name an AS otherwise than an earlier line; each AS keeps its first name (line 8: "
              "AS15169 \"Google Again\")");
    // The note shows the byte as the visible text \xE9 and not as the raw byte, so it can be
    // printed.
    ASSERT_EQ(dbip.as.notes.size(), 1u);
    EXPECT_NE(dbip.as.notes[0].find("line 9: AS64512: the name \"Caf\\xE9\" is not UTF-8"), std::string::npos)
        << dbip.as.notes[0];
    EXPECT_EQ(dbip.licence, "") << "DB-IP's licence goes with DB-IP's file names only";

    const ReadText read4(SourceKind::AsnCsv, kIp2LocationAsn);
    const ReadText read6(SourceKind::AsnCsv, kIp2LocationAsn6);
    ASSERT_EQ(read4.bad + read6.bad, "");
    const SourceRanges& ip4 = read4.ranges;
    const SourceRanges& ip6 = read6.ranges;
    ASSERT_EQ(ip4.as.ranges.size(), 2u);
    EXPECT_EQ(ip4.as.none.ipv4, 1u);
    EXPECT_EQ(ip4.as.names.at(15169), "GOOGLE");
    // Here the content alone gives the licence, because IP2Location's quoted ASN lines have a
    // shape of their own, while the DB-IP shape above could be anyone's list.
    EXPECT_EQ(ip4.licence, InfoOf(SourceKind::Ip2Location).licence);
    const std::vector<AsSourceRange> mapped = OfFamily(ip6.as.ranges, false);
    ASSERT_EQ(mapped.size(), 1u) << "the IPv4-mapped block, as IPv4";
    EXPECT_EQ(mapped[0].first, MappedIPv4(0x01000000u));
    EXPECT_EQ(mapped[0].last, MappedIPv4(0x010000FFu));
    const std::vector<AsSourceRange> ranges6 = OfFamily(ip6.as.ranges, true);
    ASSERT_EQ(ranges6.size(), 1u);
    EXPECT_EQ(FormatAddress6(ranges6[0].first), "2001:200::");
    EXPECT_EQ(ip6.as.none.ipv6, 1u);
}

// Unsorted and overlapping ranges are written by first address; where they
// overlap, the first in the source answers, as the first matching line of the
// source would.
TEST(Sources, OverlapsAreResolvedInSourceOrder)
{
    // Made from the same two JSON texts that the fixture writes to files, so codes get the same
    // names here as in the runs of the program.
    const CountryTable table = *MakeCountryTable(kSourcesPart1, kSourcesPart3);
    // AU holds 16777216 to 16777471, so the second line is left with 0 to 16777215 and 16777472 to
    // 16777727. The fourth line starts inside that second piece and carries it on to 16777983. The
    // last line starts at 16777984, right after it, with no address in common.
    const ReadText read(SourceKind::DbIp,
                        "1.0.0.0,1.0.0.255,AU\n"    // wins inside its range
                        "0.0.0.0,1.0.1.255,CN\n"    // cut in two around AU
                        "1.0.0.16,1.0.0.31,US\n"    // wholly under AU: left out
                        "1.0.1.128,1.0.2.255,CN\n"  // overlaps CN: joined to it
                        "1.0.3.0,1.0.3.255,CN\n");  // adjacent only: kept apart
    ASSERT_EQ(read.bad, "");
    const Result<Conversion> written = WriteDatabase(read.ranges, false, SourceDescription{}, table);
    ASSERT_TRUE(written) << written.Message();
    const Conversion& result = *written;
    // One range lay wholly under another, the US one, and one was joined to another of its
    // country, the fourth line. The cut of the CN range and the adjacent last line count as
    // neither.
    EXPECT_EQ(result.shadowed, 1u);
    EXPECT_EQ(result.merged, 1u);
    // Skips the header. The first record starts at address 0, so "\n0;" finds the newline before
    // it, and adding 1 drops that newline.
    const std::string body = result.text.substr(result.text.find("\n0;") + 1);
    EXPECT_EQ(body,
              "0;16777215;CN;CHN;China\n"
              "16777216;16777471;AU;AUS;Australia\n"
              "16777472;16777983;CN;CHN;China\n"
              "16777984;16778239;CN;CHN;China\n");
}

// The runs share one output directory, so the last check covers all of them: none may leave a
// data.dat behind. The exit status tells the two sorts of failure apart, 1 for input that cannot
// be converted and 2 for a command line that is wrong.
TEST_F(MakeDataFromSource, KindIsRecognisedOrNamedAndMismatchesAreRefused)
{
    const std::string dbip = dir_.Write("dbip.csv", kDbIp);
    const CommandResult unknown = Run("--ranges " + ShellQuoted(dir_.Write("odd.txt", "1;2;AU\n")));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find(
                  "not a source this converter reads: its first line of data has the shape of no source "
                  "it knows (the line is not quoted); expected Tor's geoip lines"),
              std::string::npos)
        << unknown.err;
    // --from overrides recognition, so DB-IP lines are judged by IP2Location's rules and fail on
    // those, with the message of that format.
    const CommandResult forced = Run("--from ip2location --ranges " + ShellQuoted(dbip));
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.err.find("expected \"from\""), std::string::npos) << forced.err;
    // Each of the two files is good by itself. They are refused as a pair because their kinds
    // differ, and one header could not name both as its source.
    const CommandResult mixed = Run("--ranges " + ShellQuoted(dbip) + " --ranges6 " +
                                    ShellQuoted(dir_.Write("ip6.csv", kIp2Location6)));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("is IP2Location LITE DB1, but"), std::string::npos) << mixed.err;
    EXPECT_EQ(Run("--from nonsense --ranges " + ShellQuoted(dbip)).status, 2);
    EXPECT_FALSE(std::filesystem::exists(Data()));
}

TEST_F(MakeDataFromSource, RefreshConvertsAgainFromTheSameSource)
{
    const std::filesystem::path source = dir_.path() / "dbip-country-lite-2026-05.csv.gz";
    // The file stays at one path throughout the test, because the header refers to the source by
    // its path and a refresh reads whatever is there now.
    WriteGzip(source, kDbIp);
    ASSERT_EQ(Run("--ranges " + ShellQuoted(source.string())).status, 0);

    // A newer download under the same name, with one range more.
    WriteGzip(source, kDbIp + "9.9.9.0,9.9.9.255,US\n");
    const CommandResult refreshed = Run("--refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("Refreshed " + Data() + " from DB-IP IP to Country Lite: ranges 3 -> 4"),
              std::string::npos)
        << refreshed.err;
    EXPECT_EQ(Converted(Data(), Data6()).Answer("9.9.9.9"), "United States");

    // The source gone: nothing changes.
    const std::string before = ReadFileBytes(Data());
    const std::string before6 = ReadFileBytes(Data6());
    // The databases were saved just above, after the successful refresh, so the comparisons below
    // show that a failed refresh keeps the last good state and does not leave an empty or
    // half-written file.
    std::filesystem::remove(source);
    const CommandResult failed = Run("--refresh");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("its source " + source.string() + " is not there; put it back"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(ReadFileBytes(Data()), before);
    EXPECT_EQ(ReadFileBytes(Data6()), before6);

    // Status 2 marks this as a wrong command line. It is refused for the combination of options,
    // whether or not the file is there; it was removed above.
    EXPECT_EQ(Run("--refresh --ranges " + ShellQuoted(source.string())).status, 2)
        << "the header names the source";
}

TEST_F(MakeDataFromSource, RefreshOfAnUnchangedSourceRewritesNothing)
{
    const std::filesystem::path source = dir_.path() / "dbip-country-lite-2026-05.csv.gz";
    WriteGzip(source, kDbIp);
    ASSERT_EQ(Run("--ranges " + ShellQuoted(source.string())).status, 0);
    // Comparing contents would prove nothing here, as a rewrite from the same source gives the
    // same bytes. A file that is replaced by a new one gets another inode number, so that is
    // compared. The word `struct` is needed because stat is also the name of the function.
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    const ino_t before = inode(Data());
    const ino_t before6 = inode(Data6());
    const CommandResult refreshed = Run("--refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("Unchanged: " + Data() + " is as its source"), std::string::npos)
        << refreshed.err;
    // Backs up the inode check: a file written over in place would keep its number, but the
    // program would say "Wrote".
    EXPECT_EQ(refreshed.err.find("Wrote"), std::string::npos) << refreshed.err;
    EXPECT_EQ(inode(Data()), before) << "not rewritten, so a compiled index of it stays valid";
    EXPECT_EQ(inode(Data6()), before6);
}

// Lines of first,last,CC in a file that is not DB-IP's by its name are a
// range list of their own: DB-IP's licence is not claimed for them.
TEST_F(MakeDataFromSource, GenericRangeListClaimsNoLicence)
{
    const std::string ranges = dir_.Write("my-ranges.csv", "1.0.0.0,1.0.0.255,AU\n");
    ASSERT_EQ(Run("--ranges " + ShellQuoted(ranges)).status, 0);
    // The line is recognised as DB-IP's by its shape, so only the file name, my-ranges.csv, keeps
    // the licence of DB-IP out of the header.
    EXPECT_EQ(HeaderValue(ReadFileBytes(Data()), "Licence"),
              "not stated by the source; see where it came from");
}

// A file given by mistake (a password file, say) is not quoted back, and
// nothing taken from a source reaches the terminal as it is.
TEST_F(MakeDataFromSource, MessagesQuoteNoSecretAndNoEscape)
{
    // The two lines look like entries of a password file. They have words that occur nowhere else,
    // SALT and daemon, so that a search of the messages shows whether either line was quoted.
    const std::string shadow = dir_.Write("shadow",
                                          "root:$y$j9T$SALTSALT$HASHHASHHASH:20000:0:99999:7:::\n"
                                          "daemon:*:20000:0:99999:7:::\n");
    // The empty string leaves the kind to be recognised, and the others force one, since each
    // reader has messages of its own. The space at the end separates the option from --ranges.
    for (const char* from : {"", "--from tor ", "--from dbip ", "--from asn-csv "}) {
        SCOPED_TRACE(from);
        const CommandResult r = Run(std::string(from) + "--ranges " + ShellQuoted(shadow));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("SALT"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("daemon"), std::string::npos) << r.err;
        // Leaving the content out must not make the message useless: the path is still given, so
        // the user can see which file was meant.
        EXPECT_NE(r.err.find(shadow), std::string::npos) << "the file is named: " << r.err;
    }
    // The bad field holds an escape sequence that would set a terminal's title, a bell, and
    // \xc2\x9b, which is the UTF-8 form of a control character. A check for bytes below 0x20 alone
    // would miss the last one.
    const std::string escapes =
        dir_.Write("escapes.csv", "1.0.0.0,1.0.0.255,AU\n1.0.1.0,\x1b]0;PWNED\x07\xc2\x9b,AU\n");
    const CommandResult bad = Run("--from dbip --ranges " + ShellQuoted(escapes));
    EXPECT_EQ(bad.status, 1);
    // Unlike the lines of the password file, this field may be quoted, but with each control byte
    // as visible text. The next check makes sure that the raw bytes are not there as well.
    EXPECT_NE(bad.err.find("\\x1b]0;PWNED\\x07\\xc2\\x9b"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find_first_of("\x1b\x07\x9b"), std::string::npos) << bad.err;
}

// Goes through three states of data.dat in turn: not there, there without a source in its header,
// and with a source kind that is not known. Each has its own message, so the user knows whether to
// convert first or to name a source.
TEST_F(MakeDataFromSource, RefreshNeedsADatabaseThatNamesItsSource)
{
    const CommandResult none = Run("--refresh");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("it does not exist"), std::string::npos) << none.err;
    // The same file as Data(), reached by its path relative to the scratch directory. The write
    // further down replaces it.
    dir_.Write("out/data.dat", "1;2;AU;AUS;Australia\n");
    const CommandResult unnamed = Run("--refresh");
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_NE(unnamed.err.find("does not name its source"), std::string::npos) << unnamed.err;
    dir_.Write("out/data.dat", "# Source kind: carrier-pigeon\n1;2;AU;AUS;Australia\n");
    EXPECT_NE(Run("--refresh").err.find("names a source kind this converter does not know"),
              std::string::npos);
}

// An ASN CSV writes asn.dat beside data.dat and leaves data.dat as it is; a
// refresh follows each file's own source, and rewrites nothing when neither
// changed.
TEST_F(MakeDataFromSource, AsnCsvWritesAsDataAloneAndRefreshFollowsItsOwnSource)
{
    // A country database has to be there first, to show that the ASN run leaves it alone. The
    // --export option is given only in this run; the later "Exported" message shows that it was
    // remembered in data.dat.
    ASSERT_EQ(
        Run("--export cidr-csv --ranges " + ShellQuoted(dir_.Write("dbip-country-lite-2026-05.csv", kDbIp)))
            .status,
        0);
    const std::string data = ReadFileBytes(Data());
    const std::string data6 = ReadFileBytes(Data6());
    const std::string asnCsv = dir_.Write("dbip-asn-lite-2026-05.csv", kDbIpAsn);
    const CommandResult r = Run("--ranges " + ShellQuoted(asnCsv));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("holds AS data only; " + Data() + " and " + Data6() + " were left as they were"),
              std::string::npos)
        << r.err;
    // Of the seven lines one has no AS and two adjacent ones of AS38803 are joined, which leaves
    // five ranges: four of IPv4 and one of IPv6. The four systems are 13335, 38803, 15169 and
    // 4294967295; 15169 has ranges in both families and is counted once.
    EXPECT_NE(r.err.find("Wrote 5 ranges of 4 autonomous systems to " + AsFile() +
                         " (4 of them named; 1 ranges of no AS left out)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(Data()), data);
    EXPECT_EQ(ReadFileBytes(Data6()), data6);
    EXPECT_NE(r.err.find("Exported "), std::string::npos)
        << "the exports data.dat names, made again: " << r.err;

    const std::string text = ReadFileBytes(AsFile());
    EXPECT_EQ(CheckIntegrity(text).integrity, Integrity::Intact);
    const DataHeader header = ReadDataHeader(text);
    EXPECT_TRUE(header.asData);
    // The kind starts with asn-csv while the licence below is DB-IP's: the shape of the lines
    // gives the one, and the name dbip-asn-lite-2026-05.csv gives the other and the date.
    EXPECT_EQ(header.kind.rfind("asn-csv (", 0), 0u) << header.kind;
    EXPECT_EQ(header.date, "2026-05 (from the file name)");
    EXPECT_EQ(header.licence, InfoOf(SourceKind::DbIp).licence);
    const AsData ases = Ases();
    const std::pair<const char*, std::pair<std::uint32_t, std::string>> answers[] = {
        {"0.255.255.255", {0, ""}},
        {"1.0.0.0", {13335, "Cloudflare, Inc."}},
        {"1.0.0.255", {13335, "Cloudflare, Inc."}},
        {"1.0.1.0", {0, ""}},  // of no AS
        {"1.0.4.0", {38803, "Wirefreebroadband"}},
        {"1.0.5.255", {38803, "Wirefreebroadband"}},  // two adjacent ranges, joined
        {"8.8.8.8", {15169, "Google LLC"}},           // written AS15169
        {"255.255.255.255", {4294967295u, "Last"}},
        {"2001:4860::", {15169, "Google LLC"}},
        {"2001:4861::", {0, ""}},
    };
    for (const auto& [address, as] : answers) {
        EXPECT_EQ(AsAt(ases, address), as) << address;
    }
    EXPECT_EQ(ases.ranges4.size(), 4u) << "joined";

    // One refresh handles both files, and each is compared with its own source. Two separate
    // messages are expected, so neither file may be passed over in silence.
    const CommandResult unchanged = Run("--refresh");
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_NE(unchanged.err.find("Unchanged: " + Data() + " is as its source (DB-IP IP to Country Lite)"),
              std::string::npos)
        << unchanged.err;
    EXPECT_NE(unchanged.err.find("Unchanged: " + AsFile() + " is as its source (an ASN CSV file"),
              std::string::npos)
        << unchanged.err;

    // Only the ASN source changes, under its old name. The new range makes 5 into 6, and data.dat
    // must go on answering from the country file.
    dir_.Write("dbip-asn-lite-2026-05.csv", kDbIpAsn + "9.9.9.0,9.9.9.255,19281,Quad9\n");
    const CommandResult refreshed = Run("--refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("Refreshed " + AsFile() +
                                 " from an ASN CSV file of DB-IP or IP2Location: ranges 5 -> 6"),
              std::string::npos)
        << refreshed.err;
    EXPECT_EQ(AsAt(Ases(), "9.9.9.9"), (std::pair<std::uint32_t, std::string>{19281, "Quad9"}));
    EXPECT_EQ(Converted(Data(), Data6()).Answer("8.8.8.8"), "United States")
        << "data.dat from its own source";

    // Without data.dat, asn.dat is refreshed alone.
    std::filesystem::remove(Data());
    std::filesystem::remove(Data6());
    // Puts the shorter source back, so asn.dat has to change once more. The count going back to 4
    // shows that the refresh really ran without a data.dat to start from.
    dir_.Write("dbip-asn-lite-2026-05.csv", kDbIpAsn);
    const CommandResult alone = Run("--refresh");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(Ases().ranges4.size(), 4u);
    // The header of asn.dat names only the ASN file, so the country database must not come back as
    // a side effect.
    EXPECT_FALSE(std::filesystem::exists(Data()));
}

// IP2Location's two ASN files: each family from its own file (the IPv6
// file's IPv4-mapped block is IPv4 only when it is alone), under
// IP2Location's licence.
TEST_F(MakeDataFromSource, Ip2LocationAsnFilesGiveEachFamily)
{
    const std::string ip4 = dir_.Write("IP2LOCATION-LITE-ASN.CSV", kIp2LocationAsn);
    const std::string ip6 = dir_.Write("IP2LOCATION-LITE-ASN.IPV6.CSV", kIp2LocationAsn6);
    ASSERT_EQ(Run("--from asn-csv --ranges " + ShellQuoted(ip4) + " --ranges6 " + ShellQuoted(ip6)).status,
              0);
    AsData ases = Ases();
    EXPECT_EQ(AsAt(ases, "1.0.0.1").first, 13335u);
    EXPECT_EQ(AsAt(ases, "8.8.8.8").first, 15169u);
    EXPECT_EQ(AsAt(ases, "2001:200::1"), (std::pair<std::uint32_t, std::string>{2500, "WIDE"}));
    // The last address before 2001:200::, so a range that began one too early would be seen here.
    EXPECT_EQ(AsAt(ases, "2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff").first, 0u);
    EXPECT_NE(HeaderValue(ReadFileBytes(AsFile()), "Licence").value_or("").find("IP2Location"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Data()));
    // A refresh with two ASN sources and no data.dat: both paths must be found in the header of
    // asn.dat for the result to count as unchanged.
    EXPECT_NE(Run("--refresh").err.find("Unchanged: " + AsFile()), std::string::npos);

    ASSERT_EQ(Run("--ranges " + ShellQuoted(ip6)).status, 0);
    ases = Ases();
    EXPECT_EQ(AsAt(ases, "1.0.0.1"), (std::pair<std::uint32_t, std::string>{64512, "MAPPED"}));
    EXPECT_EQ(AsAt(ases, "8.8.8.8").first, 0u);
}

}  // namespace
