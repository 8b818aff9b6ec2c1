#include "converter.h"
#include "database.h"
#include "format.h"
#include "lookup.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kLongName = std::string(98, 'x') + "\xC3\xA9" "tail";  // byte 99 falls inside the "é"

const std::string kPart1 = R"({"3166-1": [
  {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia", "numeric": "036"},
  {"alpha_2": "GB", "alpha_3": "GBR", "name": "United Kingdom of Great Britain and Northern Ireland",
   "common_name": "United Kingdom"},
  {"alpha_2": "TW", "alpha_3": "TWN", "name": "Taiwan, Province of China", "common_name": "Taiwan"},
  {"alpha_2": "SC", "alpha_3": "SCC", "name": "Semi;Colon"},
  {"alpha_2": "LN", "alpha_3": "LNG", "name": ")" + kLongName + R"("}
]})";

const std::string kPart3 = R"({"3166-3": [
  {"alpha_2": "CS", "alpha_3": "CSK", "name": "Czechoslovakia", "withdrawal_date": "1993-06-15"},
  {"alpha_2": "CS", "alpha_3": "SCG", "name": "Serbia and Montenegro", "withdrawal_date": "2006-09-26"},
  {"alpha_2": "AN", "alpha_3": "ANT", "name": "Netherlands Antilles", "withdrawal_date": "2010-12-15"}
]})";

const std::string kRanges =
    "# Location Database Export\n"
    "#\n"
    "# Generated: Thu, 25 Jun 2026 04:33:59 GMT\n"
    "# License:   CC BY-SA 4.0\n"
    "\n"
    "16777216,16777471,AU\n"
    "16777472,16777599,??\n"
    "16777600,16777727,UK\r\n"
    "16777728,16777855,EU\n"
    "16777856,16777983,AP\n"
    "16777984,16778111,CS\n"
    "16778112,16778239,AN\n"
    "16778240,16778367,TW\n"
    "16778368,16778495,SC\n"
    "16778496,16778623,LN\n"
    "16778624,16778751,QZ\n"
    "# a comment between ranges\n"
    "4294967295,4294967295,AU\n";

std::vector<reference::Fields> ReadBack(const std::string& text)
{
    const ScratchDir dir;
    OwnedRangeList owned;
    EXPECT_GT(LoadPaths(owned.get(), dir.Write("data.dat", text).c_str()), 0);
    return reference::ListFields(*owned.get());
}

TEST(Converter, WritesEveryKnownRangeInSourceOrderWithItsCountry)
{
    const CountryTable table = MakeCountryTable(kPart1, kPart3);
    const Conversion result = ConvertRanges(kRanges, "fixture", table);
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_EQ(result.ranges, 11u);
    EXPECT_EQ(result.unknown, 1u);

    const std::vector<reference::Fields> records = ReadBack(result.text);
    ASSERT_EQ(records.size(), result.ranges) << "every line written must load as one record";
    struct Expected {
        const char* code2;
        const char* code3;
        std::string name;
    };
    const Expected expected[] = {
        {"AU", "AUS", "Australia"},
        {"GB", "GBR", "United Kingdom"},  // UK is Great Britain, by its common name
        {"EU", "XEU", "European Union"},
        {"AP", "XAP", "Asia/Pacific Region"},
        {"CS", "XCS", "Serbia and Montenegro (former)"},  // the code's last holder
        {"AN", "XAN", "Netherlands Antilles (former)"},
        {"TW", "TWN", "Taiwan"},
        {"SC", "SCC", "Semi,Colon"},
        {"LN", "LNG", std::string(98, 'x')},  // cut before the two-byte character, not inside it
        {"QZ", "XQZ", "Unrecognised region QZ"},
        {"AU", "AUS", "Australia"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].code2, expected[i].code2);
        EXPECT_EQ(records[i].code3, expected[i].code3);
        EXPECT_EQ(records[i].name, expected[i].name);
    }
    EXPECT_EQ(records.front().low, 16777216u);
    EXPECT_EQ(records.front().high, 16777471u);
    EXPECT_EQ(records.back().low, 4294967295u);
}

TEST(Converter, SaysWhatItMendedAndWhatItDidNotKnow)
{
    const CountryTable table = MakeCountryTable(kPart1, kPart3);
    ASSERT_EQ(table.notes.size(), 2u);
    EXPECT_NE(table.notes[0].find("Semi;Colon"), std::string::npos);
    EXPECT_NE(table.notes[1].find("longer than 99"), std::string::npos);

    const Conversion result = ConvertRanges(kRanges, "fixture", table);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].rfind("line 16: the code QZ", 0), 0u) << result.warnings[0];
}

TEST(Converter, HeaderNamesSourceDateAndLicence)
{
    const Conversion result = ConvertRanges(kRanges, "fixture ranges", MakeCountryTable(kPart1, kPart3));
    const std::string header = result.text.substr(0, result.text.find("\n1"));
    EXPECT_NE(header.find("# Source: fixture ranges\n"), std::string::npos);
    EXPECT_NE(header.find("# Source date: Thu, 25 Jun 2026 04:33:59 GMT\n"), std::string::npos);
    EXPECT_NE(header.find("# Licence: CC BY-SA 4.0\n"), std::string::npos);
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.front(), '#') << line;
    }
}

struct BadLineCase : LabeledCase {
    const char* line;
    const char* problem;
};

class ConverterBadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(ConverterBadLine, IsReportedWithItsLineNumberAndNothingIsWritten)
{
    const std::string source = std::string("# header\n1,2,AU\n") + GetParam().line + "\n3,4,AU\n";
    const Conversion result = ConvertRanges(source, "fixture", MakeCountryTable(kPart1, kPart3));
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("line 3: ", 0), 0u) << result.errors[0];
    EXPECT_NE(result.errors[0].find(GetParam().problem), std::string::npos) << result.errors[0];
    EXPECT_TRUE(result.text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConverterBadLine,
    ::testing::Values(BadLineCase{"TwoFields", "5,6", "expected first,last,CC"},
                      BadLineCase{"FourFields", "5,6,AU,x", "expected first,last,CC"},
                      BadLineCase{"Semicolons", "5;6;AU", "expected first,last,CC"},
                      BadLineCase{"DottedAddress", "1.2.3.4,6,AU", "decimal numbers"},
                      BadLineCase{"NegativeNumber", "-5,6,AU", "decimal numbers"},
                      BadLineCase{"NumberPast32Bits", "4294967296,4294967296,AU", "decimal numbers"},
                      BadLineCase{"SpaceInNumber", " 5,6,AU", "decimal numbers"},
                      BadLineCase{"FirstAboveLast", "9,6,AU", "first address is above the last"},
                      BadLineCase{"LowerCaseCode", "5,6,au", "country code"},
                      BadLineCase{"ThreeLetterCode", "5,6,AUS", "country code"},
                      BadLineCase{"EmptyCode", "5,6,", "country code"}),
    LabelName());

TEST(Converter, RefusesTablesItCannotRead)
{
    EXPECT_THROW(MakeCountryTable("{not json", kPart3), std::runtime_error);
    EXPECT_THROW(MakeCountryTable(R"({"3166-1": [{"alpha_2": "AU"}]})", kPart3), std::runtime_error);
    EXPECT_THROW(MakeCountryTable(R"({"other": []})", kPart3), std::runtime_error);
}

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    const ScratchDir dir;
    const std::string target = dir.Write("data.dat", "old contents that are longer than the new\n");
    WriteFileAtomically(target, "new\n");
    EXPECT_EQ(ReadFileBytes(target), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, FailureThrowsAndLeavesTheFolderAsItWas)
{
    const ScratchDir dir;
    EXPECT_THROW(WriteFileAtomically(dir.path() / "missing-folder" / "data.dat", "new\n"), std::runtime_error);
    const std::string target = dir.Write("data.dat", "old\n");
    std::filesystem::create_directory(dir.path() / "blocker");
    EXPECT_THROW(WriteFileAtomically(dir.path() / "blocker", "new\n"), std::runtime_error)
        << "a directory cannot be replaced by a file";
    EXPECT_EQ(ReadFileBytes(target), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(MakeDataCommand, BadSourceLeavesTheExistingDatabaseUntouched)
{
    const ScratchDir dir;
    const std::string good = dir.Write("data.dat", "1;2;AU;AUS;Australia\n");
    const std::string ranges = dir.Write("ranges", "1,2,AU\nbroken line\n");
    const std::string part1 = dir.Write("part1.json", kPart1);
    const std::string part3 = dir.Write("part3.json", kPart3);
    const std::string command = std::string(TERRAVOX_MAKE_DATA_PATH) + " -q --ranges " + ranges + " --iso3166-1 " +
                                part1 + " --iso3166-3 " + part3 + " -o " + good + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFileBytes(good), "1;2;AU;AUS;Australia\n");
}

// The real source, when Debian's packages are installed: every address must
// answer as the source says.
class RealSource : public ::testing::Test {
protected:
    static constexpr const char* kRanges = "/usr/share/tor/geoip";
    static constexpr const char* kPart1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    static constexpr const char* kPart3 = "/usr/share/iso-codes/json/iso_3166-3.json";

    void SetUp() override
    {
        for (const char* path : {kRanges, kPart1, kPart3}) {
            if (!std::filesystem::exists(path)) {
                GTEST_SKIP() << path << " is not installed";
            }
        }
    }
};

struct SourceRange {
    std::uint32_t first;
    std::uint32_t last;
    std::string code;
};

TEST_F(RealSource, ConvertedDatabaseAnswersAsTheSourceDoes)
{
    // Ground truth, read straight from the source with code of its own.
    std::vector<SourceRange> source;
    std::ifstream in(kRanges);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t a = line.find(',');
        const std::size_t b = line.find(',', a + 1);
        source.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, a))),
                          static_cast<std::uint32_t>(std::stoul(line.substr(a + 1, b - a - 1))), line.substr(b + 1)});
    }
    std::map<std::string, std::string> names;
    const nlohmann::json part1 = nlohmann::json::parse(ReadFileBytes(kPart1));
    for (const auto& entry : part1["3166-1"]) {
        names[entry["alpha_2"].get<std::string>()] = entry.value("common_name", entry.value("name", ""));
    }
    names["UK"] = names["GB"];

    const Conversion result =
        ConvertRanges(ReadFileBytes(kRanges), kRanges, MakeCountryTable(ReadFileBytes(kPart1), ReadFileBytes(kPart3)));
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    const auto unknown = std::count_if(source.begin(), source.end(), [](const auto& r) { return r.code == "??"; });
    EXPECT_EQ(result.unknown, static_cast<std::size_t>(unknown));
    EXPECT_EQ(result.ranges, source.size() - result.unknown);

    const ScratchDir dir;
    OwnedRangeList owned;
    ASSERT_EQ(LoadPaths(owned.get(), dir.Write("data.dat", result.text).c_str()),
              static_cast<std::int32_t>(result.ranges));

    std::sort(source.begin(), source.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    auto truth = [&source](std::uint32_t address) -> const SourceRange* {
        auto it = std::upper_bound(source.begin(), source.end(), address,
                                   [](std::uint32_t a, const SourceRange& r) { return a < r.first; });
        if (it == source.begin() || address > std::prev(it)->last) {
            return nullptr;
        }
        return &*std::prev(it);
    };

    std::vector<std::uint32_t> addresses = {0x08080808u /* 8.8.8.8 */, 0x01010101u /* 1.1.1.1 */,
                                            0x09090909u /* 9.9.9.9 */, 0xD043DEDEu /* 208.67.222.222 */,
                                            0xC1000681u /* 193.0.6.129 */, 0xCA0C1DCDu /* 202.12.29.205 */};
    for (const SourceRange& r : source) {
        if (source.size() < 50 || (&r - source.data()) % 499 == 0) {  // range edges and their neighbours
            addresses.insert(addresses.end(), {r.first, r.last, r.first - 1, r.last + 1});
        }
    }
    std::mt19937 random(4242);
    for (int i = 0; i < 1500; ++i) {
        addresses.push_back(static_cast<std::uint32_t>(random()));
    }
    ASSERT_NE(truth(0x08080808u), nullptr) << "the source has no range for 8.8.8.8";

    for (const std::uint32_t address : addresses) {
        SCOPED_TRACE(address);
        const SourceRange* expected = truth(address);
        const CountryRange* found = FindRange(owned.get(), address);
        if (expected == nullptr || expected->code == "??") {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->low, expected->first);
        if (names.count(expected->code)) {
            EXPECT_EQ(std::string(found->name), names[expected->code]);
        } else {
            EXPECT_EQ(std::string(found->code2), expected->code) << "a code outside ISO 3166-1 keeps its letters";
        }
    }
}

}  // namespace
