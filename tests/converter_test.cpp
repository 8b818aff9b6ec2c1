/*
 * Tests the converter at three depths. Fixture text goes through ConvertRanges, which reads it as
 * a source and writes it as database text, and ReadBack loads that text again to see what would
 * answer. The MakeDataCommand tests run the built command in a scratch folder that already holds
 * an unsealed database, then look at the exit status, stderr and the bytes of the files left
 * behind. The typed RealSourceOf tests convert Tor's installed files and compare the answers with
 * a separate reading of the same files. They skip when the packages are absent, and a last test
 * repeats such a run under falling short of memory.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/as_data_writer.h"
#include "converter/country_table.h"
#include "converter/database_writer.h"
#include "converter/output_files.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/data_header.h"
#include "database/database.h"
#include "database/indexed_database.h"
#include "database/integrity.h"
#include "reference.h"
#include "test_support.h"

namespace {

// 104 bytes in all: 98 letters, a character of two bytes and four more letters. A cut at exactly
// 99 bytes would keep the first half of the character, so the name written from this must stop at
// 98.
const std::string kLongName = std::string(98, 'x') +
                              "\xC3\xA9"
                              "tail";  // byte 99 falls inside the "é"

// Each entry serves one rule. GB and TW have a common_name that wins over the formal name, SC
// holds the database's field separator, and LN is too long. UK, EU, AP, CS, AN and QZ are left out
// on purpose, because kRanges uses them to reach the special names, the withdrawn codes of kPart3
// and the unrecognised case.
const std::string kPart1 = R"({"3166-1": [
  {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia", "numeric": "036"},
  {"alpha_2": "GB", "alpha_3": "GBR", "name": "United Kingdom of Great Britain and Northern Ireland",
   "common_name": "United Kingdom"},
  {"alpha_2": "TW", "alpha_3": "TWN", "name": "Taiwan, Province of China", "common_name": "Taiwan"},
  {"alpha_2": "SC", "alpha_3": "SCC", "name": "Semi;Colon"},
  {"alpha_2": "LN", "alpha_3": "LNG", "name": ")" +
                           kLongName + R"("}
]})";

// CS was held by two countries in turn, so a lookup by its two letters has to choose. The tests
// expect the holder withdrawn in 2006, with the three-letter code XCS instead of the SCG given
// here.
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

// One of Tor's files converted as the converter does it: read as a source,
// then written as a database. `sourceName` names the source in the header.
Result<Conversion> ConvertRanges(std::string_view source, std::string_view sourceName,
                                 const CountryTable& table, Family family = Family::IPv4)
{
    // The family decides how the address fields are read: decimal numbers for IPv4, address text
    // for IPv6. On a bad line the reader's failure is handed on with its kind and message, which
    // the bad-line tests check, and the writer is not reached.
    SourceRanges read;
    if (const Status bad = ReadSource(SourceKind::Tor, source, &read, family); !bad) {
        return bad.Why();
    }
    // Date, licence and header come from what the reader found in the source's comments, so the
    // header tests cover the way from source comment to database comment. Only the name is the
    // caller's.
    SourceDescription description;
    description.name = sourceName;
    description.date = read.date;
    description.licence = read.licence;
    description.header = read.header;
    // The writer is told the family a second time, as a flag. It must agree with the family given
    // to ReadSource above, and both derive from the one parameter so that they cannot differ.
    return WriteDatabase(read, family == Family::IPv6, description, table);
}

// The table of the fixture's ISO 3166 texts, which must read.
CountryTable TableOf(std::string_view part1, std::string_view part3)
{
    // Checked with EXPECT because an ASSERT returns without a value and so works in void functions
    // only. After a failure the caller goes on with an empty table, and the test is already marked
    // as failed.
    Result<CountryTable> table = MakeCountryTable(part1, part3);
    EXPECT_TRUE(table) << (table ? "" : table.Message());
    return table ? std::move(*table) : CountryTable{};
}

// LoadPaths takes paths, so the text makes a trip through a file in a scratch folder. An empty or
// unreadable database fails the test here, yet the list is still returned, so callers check its
// size before they index into it.
std::vector<reference::Fields> ReadBack(const std::string& text)
{
    const ScratchDir dir;
    OwnedRangeList owned;
    EXPECT_GT(LoadPaths(owned.get(), dir.Write("data.dat", text).c_str()), 0);
    return reference::ListFields(*owned.get());
}

TEST(Converter, WritesEveryKnownRangeInSourceOrderWithItsCountry)
{
    const CountryTable table = TableOf(kPart1, kPart3);
    const Result<Conversion> converted = ConvertRanges(kRanges, "fixture", table);
    ASSERT_TRUE(converted) << converted.Message();
    const Conversion& result = *converted;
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

// Mending is noted while the table is made, and unknown codes are counted while the ranges are
// written, so the two are looked for in different places: table.notes and the Conversion.
TEST(Converter, SaysWhatItMendedAndWhatItDidNotKnow)
{
    const CountryTable table = TableOf(kPart1, kPart3);
    // One note for the semicolon in SC and one for the 104-byte name of LN, in the order of the
    // entries in kPart1. The entries that needed no mending add nothing.
    ASSERT_EQ(table.notes.size(), 2u);
    EXPECT_NE(table.notes[0].find("Semi;Colon"), std::string::npos);
    EXPECT_NE(table.notes[1].find("longer than 99"), std::string::npos);

    const Result<Conversion> converted = ConvertRanges(kRanges, "fixture", table);
    ASSERT_TRUE(converted) << converted.Message();
    const Conversion& result = *converted;
    // An unknown code is no warning. It is counted in unknownCodes, and the same description
    // appears in the database header. EU, AP and the withdrawn CS and AN must not be in the list,
    // although kPart1 lacks them too.
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(DescribeUnknownCodes(result.unknownCodes), "QZ (1 range, \"Unrecognised region QZ\")");
    // The newline before and after pins this as a whole comment line of the header, so the note
    // cannot spill into the ranges.
    EXPECT_NE(result.text.find("\n# Codes not in ISO 3166, written as regions: QZ (1 range, \"Unrecognised "
                               "region QZ\")\n"),
              std::string::npos);
}

// A name that is not UTF-8 is taken for Latin-1, where every byte is a
// character; UTF-8 is left as it is. The cut to the database's length comes
// after, at a character boundary of the UTF-8.
TEST(Converter, NamesThatAreNotUtf8AreReadAsLatin1)
{
    struct Case {
        const char* label;
        std::string name;
        std::string written;
    };
    // Each byte from 0x80 up in a name that is not valid UTF-8 turns into two bytes. So E9 becomes
    // C3 A9, and a lone C3 becomes C3 83. The invalid rows are near misses: C0 AF spells a
    // one-byte character in two bytes, ED A0 80 is U+D800, and F4 90 80 80 is U+110000, one past
    // the last code point.
    for (const Case& c : {
             Case{"UTF-8, of two and four bytes", "Caf\xC3\xA9 \xF0\x9F\x98\x80",
                  "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
             Case{"Latin-1", "Caf\xE9", "Caf\xC3\xA9"},
             Case{"a sequence cut short", "Caf\xC3", "Caf\xC3\x83"},
             Case{"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
             Case{"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
             Case{"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
         }) {
        std::vector<std::string> notes;
        EXPECT_EQ(InUtf8(c.name, "QQ", &notes), c.written) << c.label;
        // A name left as it was makes no note, and a converted one makes exactly one. A note for a
        // valid name would trouble the user about nothing.
        EXPECT_EQ(notes.size(), c.name == c.written ? 0u : 1u) << c.label;
    }
    std::vector<std::string> notes;
    // The name is 99 bytes as given, which would fit. As UTF-8 its last character takes two bytes
    // and makes it 100, so the whole character goes and 98 letters stay. Cutting before converting
    // would miss this.
    const Country country = CountryOf(TableOf(kPart1, kPart3), "QQ", std::string(98, 'x') + "\xE9", &notes);
    EXPECT_EQ(country.name, std::string(98, 'x')) << "the two bytes of the \"\xC3\xA9\" would pass 99";
    ASSERT_EQ(notes.size(), 2u);
    // The note quotes the name as it came in, with the odd byte spelled out as \xE9, so the
    // message is itself valid text whatever the source held.
    EXPECT_NE(notes[0].find("QQ: the name \"" + std::string(98, 'x') + "\\xE9\" is not UTF-8"),
              std::string::npos)
        << notes[0];
}

TEST(Converter, HeaderNamesSourceDateAndLicence)
{
    const Result<Conversion> result = ConvertRanges(kRanges, "fixture ranges", TableOf(kPart1, kPart3));
    ASSERT_TRUE(result) << result.Message();
    // The header is all the text before the first line that begins with 1, which is the first
    // range, 16777216. Header lines begin with #, so none of them can end the search early.
    const std::string header = result->text.substr(0, result->text.find("\n1"));
    EXPECT_NE(header.find("# Source: fixture ranges\n"), std::string::npos);
    EXPECT_NE(header.find("# Source date: Thu, 25 Jun 2026 04:33:59 GMT\n"), std::string::npos);
    EXPECT_NE(header.find("# Licence: CC BY-SA 4.0\n"), std::string::npos);
    std::istringstream lines(header);
    // A header line without the # would be taken for a data line by whatever loads the file, so
    // each one is looked at, not just the three fields above.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.front(), '#') << line;
    }
}

// The label inherited from LabeledCase names the generated test. The problem is a fragment to look
// for in the message, so wording around it may change without touching the rows.
struct BadLineCase : LabeledCase {
    const char* line;
    const char* problem;
};

class ConverterBadLine : public ::testing::TestWithParam<BadLineCase> {};

// The bad line stands third, after a comment and a good range, so the expected number shows that
// comments are counted as lines. The good range after it must not add a message or rescue the
// conversion: one bad line means a failed result with no database text in it.
TEST_P(ConverterBadLine, IsReportedWithItsLineNumberAndNothingIsWritten)
{
    const std::string source = std::string("# header\n1,2,AU\n") + GetParam().line + "\n3,4,AU\n";
    const Result<Conversion> result = ConvertRanges(source, "fixture", TableOf(kPart1, kPart3));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Kind(), FailureKind::Damaged);
    EXPECT_EQ(result.Message().find('\n'), std::string::npos) << "one bad line: " << result.Message();
    EXPECT_EQ(result.Message().rfind("line 3: ", 0), 0u) << result.Message();
    EXPECT_NE(result.Message().find(GetParam().problem), std::string::npos) << result.Message();
}

// Each row breaks one rule and keeps the others, so the message can be tied to its cause.
// 4294967296 is 2^32, one more than the largest IPv4 address, and must be refused instead of
// wrapping to 0. The row with a leading space shows that fields are not trimmed.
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

TEST(Converter, WritesIPv6RangesInTheirShortestForm)
{
    const std::string source =
        "# Generated: today\n"
        "2001:0DB8:0:0:0:0:0:0,2001:db8:0:0:ffff:ffff:ffff:ffff,AU\n"
        "::ffff:1.2.3.0,::ffff:1.2.3.255,UK\n"
        "2001:db9::,2001:db9::ff,??\n";
    const Result<Conversion> converted =
        ConvertRanges(source, "fixture6", TableOf(kPart1, kPart3), Family::IPv6);
    ASSERT_TRUE(converted) << converted.Message();
    const Conversion& result = *converted;
    EXPECT_EQ(result.ranges, 2u) << "by first address";
    EXPECT_EQ(result.unknown, 1u);
    // The two lines are matched as one string, so this checks their order and that nothing stands
    // between them.
    EXPECT_NE(result.text.find("\n::ffff:1.2.3.0;::ffff:1.2.3.255;GB;GBR;United Kingdom\n"
                               "2001:db8::;2001:db8::ffff:ffff:ffff:ffff;AU;AUS;Australia\n"),
              std::string::npos)
        << result.text;
    // A search backwards from position 0 can match at the very start only, so a result of 0 means
    // that the text begins with this title. The title is what tells the two families' files apart.
    EXPECT_EQ(result.text.rfind("# Terravox Locator IPv6 country database", 0), 0u);
    EXPECT_EQ(CheckIntegrity(result.text).integrity, Integrity::Intact);
}

struct BadLine6Case : LabeledCase {
    const char* line;
    const char* problem;
};

class ConverterBadLine6 : public ::testing::TestWithParam<BadLine6Case> {};

TEST_P(ConverterBadLine6, IsReportedWithItsLineNumber)
{
    const std::string source = std::string("::1,::1,AU\n") + GetParam().line + "\n";
    const Result<Conversion> result = ConvertRanges(source, "fixture", TableOf(kPart1, kPart3), Family::IPv6);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Message().find('\n'), std::string::npos) << "one bad line: " << result.Message();
    EXPECT_EQ(result.Message().rfind("line 2: ", 0), 0u) << result.Message();
    EXPECT_NE(result.Message().find(GetParam().problem), std::string::npos) << result.Message();
}

// The first row is a perfectly good IPv4 line, refused because a file is read as one family
// throughout. Brackets and zones are forms that people type for addresses, but a range's ends must
// be bare addresses.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConverterBadLine6,
    ::testing::Values(BadLine6Case{{"DecimalNumbers"}, "16777216,16777471,AU", "must be IPv6 addresses"},
                      BadLine6Case{{"Brackets"}, "[::1],::2,AU", "must be IPv6 addresses"},
                      BadLine6Case{{"Zone"}, "fe80::1%eth0,fe80::2,AU", "must be IPv6 addresses"},
                      BadLine6Case{{"FirstAboveLast"}, "::2,::1,AU", "first address is above the last"},
                      BadLine6Case{{"TwoFields"}, "::1,::2", "expected first,last,CC"}),
    LabelName());

// The withdrawn-codes table is good in each call, so the refusal must come from the first one:
// text that is not JSON, an entry without its three-letter code and name, and a document without
// the 3166-1 list.
TEST(Converter, RefusesTablesItCannotRead)
{
    EXPECT_FALSE(MakeCountryTable("{not json", kPart3));
    EXPECT_FALSE(MakeCountryTable(R"({"3166-1": [{"alpha_2": "AU"}]})", kPart3));
    EXPECT_FALSE(MakeCountryTable(R"({"other": []})", kPart3));
}

// The new contents are shorter than the old on purpose. Writing over the file in place without
// cutting it would leave a tail of the old text, which the comparison would show. The count of 1
// then proves that no temporary file stayed in the folder.
TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    const ScratchDir dir;
    const std::string target = dir.Write("data.dat", "old contents that are longer than the new\n");
    ASSERT_TRUE(WriteFileAtomically(target, "new\n"));
    EXPECT_EQ(ReadFileBytes(target), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Two ways to fail: a folder that does not exist, where no temporary file can be made, and a
// target that is a directory, which a file cannot replace. The final count of 2 is data.dat and
// the blocker, so neither attempt left anything behind.
TEST(WriteFileAtomically, FailureLeavesTheFolderAsItWas)
{
    const ScratchDir dir;
    EXPECT_FALSE(WriteFileAtomically(dir.path() / "missing-folder" / "data.dat", "new\n"));
    const std::string target = dir.Write("data.dat", "old\n");
    std::filesystem::create_directory(dir.path() / "blocker");
    EXPECT_FALSE(WriteFileAtomically(dir.path() / "blocker", "new\n"))
        << "a directory cannot be replaced by a file";
    EXPECT_EQ(ReadFileBytes(target), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The countries RequireWellKnownCountries looks for, and Australia.
const std::string kWellKnownPart1 = R"({"3166-1": [
  {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia"},
  {"alpha_2": "BR", "alpha_3": "BRA", "name": "Brazil"},
  {"alpha_2": "CN", "alpha_3": "CHN", "name": "China"},
  {"alpha_2": "DE", "alpha_3": "DEU", "name": "Germany"},
  {"alpha_2": "FR", "alpha_3": "FRA", "name": "France"},
  {"alpha_2": "GB", "alpha_3": "GBR", "name": "United Kingdom"},
  {"alpha_2": "IN", "alpha_3": "IND", "name": "India"},
  {"alpha_2": "JP", "alpha_3": "JPN", "name": "Japan"},
  {"alpha_2": "US", "alpha_3": "USA", "name": "United States"}
]})";

// This text has no seal and no header, so the converter takes it for a hand-written database. A
// successful run over it keeps a copy in data.dat.edited, which later tests rely on.
const std::string kOldDatabase = "1;2;AU;AUS;Australia\n";

// terravox-make-data as a user runs it, with fixture tables, in a scratch
// folder that holds an existing database.
class MakeDataCommand : public ::testing::Test {
protected:
    // Must stay the first member. The paths below are made by writing files into this folder, and
    // members are initialised in the order in which they are declared.
    ScratchDir dir_;
    std::string data_ = dir_.Write("data.dat", kOldDatabase);
    std::string part1_ = dir_.Write("part1.json", kWellKnownPart1);
    std::string part3_ = dir_.Write("part3.json", kPart3);

    // No kind of source is given, so the command has to recognise it from the file. The paths are
    // quoted here, but extra goes to the shell as it is, so that it can hold several options. A
    // caller that puts a path in it must quote the path first.
    CommandResult Run(const std::string& ranges, const std::string& output, const std::string& extra = "")
    {
        return RunShell(dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --ranges " + ShellQuoted(ranges) +
                                  " --iso3166-1 " + ShellQuoted(part1_) + " --iso3166-3 " +
                                  ShellQuoted(part3_) + " -o " + ShellQuoted(output) + " " + extra);
    }
};

// The plain case that the refusals below are measured against: status 0, a count on stderr, a seal
// that matches, and one record that loads with the name from the fixture table.
TEST_F(MakeDataCommand, WritesASealedDatabaseThatLoads)
{
    const CommandResult r = Run(dir_.Write("ranges", "16777216,16777471,AU\n"), data_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Wrote 1 ranges"), std::string::npos) << r.err;
    const std::string text = ReadFileBytes(data_);
    EXPECT_EQ(CheckIntegrity(text).integrity, Integrity::Intact);
    EXPECT_EQ(ReadBack(text),
              (std::vector<reference::Fields>{{16777216, 16777471, "AU", "AUS", "Australia"}}));
}

// The first line is good and the second is not. A converter that wrote ranges as it read them
// would already have changed data.dat when it met the second.
TEST_F(MakeDataCommand, BadSourceLeavesTheExistingDatabaseUntouched)
{
    const CommandResult r = Run(dir_.Write("ranges", "1,2,AU\nbroken line\n"), data_, "-q");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
}

// A source that gives no range would replace a good database with one the
// window refuses.
TEST_F(MakeDataCommand, SourceWithoutRangesIsRefused)
{
    for (const std::string& ranges : {dir_.Write("empty", ""), dir_.Write("comments", "# header only\n\n"),
                                      dir_.Write("unknown-only", "1,2,??\n"), std::string("/dev/null")}) {
        // All four sources read without error, and /dev/null counts as an empty file, so the
        // refusal comes from the count of known ranges being zero and not from the reading.
        SCOPED_TRACE(ranges);
        const CommandResult r = Run(ranges, data_);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("holds no range of a known country"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
    }
}

TEST_F(MakeDataCommand, CountryTableWithoutTheWellKnownCountriesIsRefused)
{
    // Run reads the path when it is called, so writing the table anew here is enough to swap it.
    // The new text is valid JSON with an empty list, which gets past the parser and must be
    // stopped by the check for well-known countries.
    part1_ = dir_.Write("part1.json", R"({"3166-1": []})");
    const CommandResult r = Run(dir_.Write("ranges", "16777216,16777471,AU\n"), data_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lacks well-known countries"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
}

// Replacing a file by renaming another over it would quietly turn a FIFO into a regular file. The
// link is judged by what it leads to, so a link to a FIFO is refused like the FIFO itself.
TEST_F(MakeDataCommand, OutputThatIsNoRegularFileIsLeftAlone)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::filesystem::path fifo = dir_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path folder = dir_.path() / "folder";
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(fifo, dir_.path() / "link-to-fifo");
    for (const std::filesystem::path& output : {fifo, folder, dir_.path() / "link-to-fifo"}) {
        SCOPED_TRACE(output);
        const CommandResult r = Run(ranges, output);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    }
    // The messages alone do not show that nothing happened, so the FIFO and the folder are looked
    // at again after the three runs.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A FIFO no one writes, in place of any file the converter reads, is refused
// at once: waiting for it would hold the lock, and the next run would wait too.
TEST_F(MakeDataCommand, FifoInPlaceOfAnyInputIsRefusedAtOnce)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::string fifo = (dir_.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = (dir_.path() / "out/data.dat").string();
    std::filesystem::create_directory(dir_.path() / "out");
    // The header is what a refresh goes by: it names the kind and the path of the source to read
    // again. Here that path is the FIFO, so the refusal must also work for a path that comes from
    // a file and not from the command line.
    const std::string refreshed = dir_.Write(
        "refresh/data.dat", "# Source kind: tor\n# Source ranges: " + fifo + "\n1;2;AU;AUS;Australia\n");
    const std::string withOverrides = (dir_.path() / "overrides/data.dat").string();
    std::filesystem::create_directory(dir_.path() / "overrides");
    // The converter looks for overrides.dat beside the database it writes, without being told. A
    // folder of its own keeps this FIFO from being met by the other cases.
    ASSERT_EQ(::mkfifo((dir_.path() / "overrides/overrides.dat").c_str(), 0600), 0);
    const std::string tor = "--from tor --ranges " + ShellQuoted(ranges);
    const std::string tables = " --iso3166-3 " + ShellQuoted(part3_) + " --iso3166-1 ";
    const std::string table = tables + ShellQuoted(part1_) + " ";
    // One case for each way in: the IPv6 ranges, the GeoLite2 locations, the country table, the
    // overrides, an ASN CSV and the source of a refresh. All other inputs in a case are good, so
    // the FIFO is the one thing that can be refused.
    for (const std::string& options :
         {table + tor + " --ranges6 " + ShellQuoted(fifo) + " -o " + ShellQuoted(out),
          table + "--from geolite2 --ranges " + ShellQuoted(ranges) + " --locations " + ShellQuoted(fifo) +
              " -o " + ShellQuoted(out),
          tables + ShellQuoted(fifo) + " " + tor + " -o " + ShellQuoted(out),
          table + tor + " -o " + ShellQuoted(withOverrides),
          table + "--from asn-csv --ranges " + ShellQuoted(fifo) + " -o " + ShellQuoted(out),
          table + "--refresh -o " + ShellQuoted(refreshed)}) {
        // Each options string begins with a space, from the start of tables, which is why it can
        // be joined straight to the path of the command below. The time limit turns a hang into a
        // failure: timeout ends with status 124 when time runs out, not with the expected 1.
        SCOPED_TRACE(options);
        const CommandResult r =
            RunShell(dir_, "timeout 60 " + std::string(TERRAVOX_MAKE_DATA_PATH) + options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("it is a FIFO, not a regular file"), std::string::npos) << r.err;
    }
}

// The link is relative, so it has to be resolved from the folder that holds it and not from the
// working folder. The link itself must survive, and the new contents must appear in
// store/real.dat.
TEST_F(MakeDataCommand, SymbolicLinkIsFollowedAndItsTargetReplaced)
{
    const std::filesystem::path real = dir_.path() / "store" / "real.dat";
    std::filesystem::create_directory(real.parent_path());
    dir_.Write("store/real.dat", kOldDatabase);
    const std::filesystem::path link = dir_.path() / "link.dat";
    std::filesystem::create_symlink("store/real.dat", link);  // relative, as links often are

    const CommandResult r = Run(dir_.Write("ranges", "16777216,16777471,AU\n"), link);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(CheckIntegrity(ReadFileBytes(real)).integrity, Integrity::Intact);
    // The temporary file belongs in the folder of the real file, because a rename cannot cross
    // file systems and a link may lead to another one. The loop does not go down into store, so it
    // sees just the folder of the link.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".link.dat."), std::string::npos)
            << "nothing is written beside the link: " << entry.path();
    }
}

// Temporary names are the output's name with a dot before it, the mark .terravox~ and a random
// ending. The mark is what makes a file the converter's own. The last of the user's files has the
// same six-letter ending as the stale one and lacks the mark, so it must stay.
TEST_F(MakeDataCommand, TemporaryFilesOfADeadConverterAreRemoved)
{
    const std::string stale = dir_.Write(".data.dat.terravox~Ab12Cd", "half a database");
    const std::vector<std::string> users = {dir_.Write(".data.dat.notes", "not ours"),
                                            dir_.Write(".data.dat.backup", "the user's copy"),
                                            dir_.Write(".data6.dat.old123", "the user's copy"),
                                            dir_.Write(".data.dat.Ab12Cd", "made by the user's own mkstemp")};
    const CommandResult r = Run(dir_.Write("ranges", "16777216,16777471,AU\n"), data_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& user : users) {
        EXPECT_TRUE(std::filesystem::exists(user)) << user;
    }
}

// The same file under three names: the same path, a path with an extra dot in it, and a link.
// Comparing the paths as text would catch the first alone, and the IPv6 ranges would then be
// written over the IPv4 ones.
TEST_F(MakeDataCommand, OutputsThatAreOneFileAreRefused)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::filesystem::path link = dir_.path() / "link6.dat";
    std::filesystem::create_symlink(data_, link);
    for (const std::string& output6 : {data_, (dir_.path() / "." / "data.dat").string(), link.string()}) {
        SCOPED_TRACE(output6);
        const CommandResult r = Run(ranges, data_, "--output6 " + ShellQuoted(output6));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("are one file"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
    }
}

// A disk that fills up while the second file is written (a file size limit
// here) leaves both files as they were, never a new data.dat beside an old
// data6.dat.
TEST_F(MakeDataCommand, FailureWhileWritingLeavesBothFilesAsTheyWere)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    std::string lines6;
    // The number is put in as decimal digits and read as hexadecimal, which still gives 2000
    // separate ranges in rising order. Written out they take about 50 bytes each, some 100 KB, far
    // above the size limit set below, whereas data.dat gets a single range.
    for (int i = 0; i < 2000; ++i) {
        lines6 += "2001:db8:" + std::to_string(i) + "::,2001:db8:" + std::to_string(i) + "::ff,AU\n";
    }
    const std::string ranges6 = dir_.Write("ranges6", lines6);
    const std::string data6 = dir_.Write("data6.dat", "::1;::1;AU;AUS;Old\n");
    // Ignoring XFSZ is needed because a process that passes its file size limit is otherwise
    // killed by that signal. With it ignored, which the started command inherits, the write fails
    // with an error that the converter can report and clean up after.
    const CommandResult r = RunShell(
        dir_, "trap '' XFSZ; ulimit -f 16; " + std::string(TERRAVOX_MAKE_DATA_PATH) + " -q --ranges " +
                  ShellQuoted(ranges) + " --ranges6 " + ShellQuoted(ranges6) + " --iso3166-1 " +
                  ShellQuoted(part1_) + " --iso3166-3 " + ShellQuoted(part3_) + " -o " + ShellQuoted(data_));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
    EXPECT_EQ(ReadFileBytes(data6), "::1;::1;AU;AUS;Old\n");
    // Both new files are prepared before either takes its place, so a failure has temporary files
    // to remove. Locks may stay, which is why just the converter's mark is looked for.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".terravox~"), std::string::npos)
            << entry.path() << ": a temporary file is left";
    }
}

// The replacement is a new file, so the mode of the old one must be carried over on purpose.
// Without that, a database its owner had made private would become readable by others on the next
// run. No data6.dat exists beforehand, so that one gets the mode of a new file.
TEST_F(MakeDataCommand, ReplacedFileKeepsItsMode)
{
    std::filesystem::permissions(data_,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string ranges6 = dir_.Write("ranges6", "2001:db8::,2001:db8::ff,AU\n");
    const CommandResult r =
        Run(dir_.Write("ranges", "16777216,16777471,AU\n"), data_, "--ranges6 " + ShellQuoted(ranges6));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::status(data_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(dir_.path() / "data6.dat").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644))
        << "a new file is readable by all, as before";
}

TEST_F(MakeDataCommand, RefusalsSayWhatIsWrong)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::string only6 = dir_.Write("only6.csv", "2001:db8::,2001:db8::ff,AU\n");
    // The backslash is doubled, so the file holds the four characters \x00, the way a header
    // spells a zero byte, and not the byte itself. Up to that point the path names only6.csv,
    // which does exist: a path cut at the zero byte would open the wrong file without a word.
    std::string header =
        "# Source kind: dbip (DB-IP IP to Country Lite)\n# Source ranges: " + dir_.path().string() +
        "/only6.csv\\x00.gz\n";
    const std::string zeroByte = dir_.Write("zero/data.dat", header + "1;2;AU;AUS;Australia\n");
    const std::string gone = dir_.path().string() + "/gone/geoip";
    const std::string torGone =
        dir_.Write("tor/data.dat", "# Source kind: tor (Tor's geoip files)\n# Source ranges: " + gone +
                                       "\n1;2;AU;AUS;Australia\n");
    // AS 0 and a dash both stand for no autonomous system. The file has a valid range in each
    // family and still nothing that could be written.
    const std::string noAs = dir_.Write("no-as.csv", "1.0.0.0,1.0.0.255,0,\n2001:db8::,2001:db8::ff,-,\n");
    dir_.Write("hand/asn.dat", "AS1;Mine\n1.0.0.0;1.0.0.255;1\n");
    dir_.Write("tor-as/asn.dat", "# Source kind: tor (Tor's geoip files)\n# Source ranges: " + ranges +
                                     "\n1.0.0.0;1.0.0.255;1\n");
    struct Case {
        const char* label;
        std::string command;
        std::string says;
        // Status 1 is a run that failed, and status 2 a command line that asks for something
        // impossible. The rows that expect 2 set it themselves.
        int status = 1;
    };
    const Case cases[] = {
        {"an empty output path, which would name the default", "--ranges " + ShellQuoted(ranges) + " -o ''",
         "an empty path names no file", 2},
        {"an output folder that is not there", "--ranges " + ShellQuoted(ranges) + " -o nodir/data.dat",
         "cannot write nodir/data.dat: the folder nodir does not exist"},
        {"a source of IPv6 ranges only", "--ranges " + ShellQuoted(only6) + " -o " + ShellQuoted(data_),
         "holds IPv6 ranges only, and " + data_ + " needs IPv4 ones"},
        {"a refresh from a header path with a zero byte", "--refresh -o " + ShellQuoted(zeroByte),
         "names a source with a zero byte in its path"},
        {"a refresh from Tor's files where they are not installed", "--refresh -o " + ShellQuoted(torGone),
         "its source " + gone + " is not there; install Debian's tor-geoipdb"},
        {"an ASN CSV of no AS", "--ranges " + ShellQuoted(noAs) + " -o " + ShellQuoted(data_),
         "no-as.csv holds no range of an autonomous system; " + (dir_.path() / "asn.dat").string() +
             " was not written"},
        {"a refresh of a hand-written asn.dat",
         "--refresh -o " + ShellQuoted((dir_.path() / "hand/data.dat").string()),
         "hand/asn.dat does not name its source"},
        {"a refresh of an asn.dat that names Tor's files",
         "--refresh -o " + ShellQuoted((dir_.path() / "tor-as/data.dat").string()),
         "tor-as/asn.dat names Tor's geoip files as its source, which holds no AS data"},
        {"the system databases and an output", "--system -o " + ShellQuoted(data_),
         "--output excludes --system", 2},
        {"the system databases and an IPv6 output", "--system --output6 " + ShellQuoted(data_),
         "--output6 excludes --system", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult r =
            RunShell(dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + ShellQuoted(part1_) +
                               " --iso3166-3 " + ShellQuoted(part3_) + " " + c.command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // One look after all the rows is enough, since a single wrong write by any of them would still
    // show here.
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
}

// The same file is refused in the table above when no IPv6 output is named. Naming one makes the
// request clear: the ranges go to v6.dat, and data.dat is left alone and said to be so.
TEST_F(MakeDataCommand, IPv6OnlySourceWritesTheIPv6DatabaseWhenItIsNamed)
{
    const std::string only6 = dir_.Write("only6.csv", "2001:db8::,2001:db8::ff,AU\n");
    const std::string data6 = (dir_.path() / "v6.dat").string();
    const CommandResult r = Run(only6, data_, "--output6 " + ShellQuoted(data6));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("holds no IPv4 ranges; " + data_ + " was left as it was"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
    EXPECT_EQ(CheckIntegrity(ReadFileBytes(data6)).integrity, Integrity::Intact);
}

// A single source with both families fills both databases, yet its unknown codes are added up. QZ
// has two IPv4 ranges and one IPv6 range, which gives 3, and QQ comes before it in the note
// although it appears later in the source.
TEST_F(MakeDataCommand, UnknownCodesOfBothFamiliesAreSaidInOneNote)
{
    const std::string both = dir_.Write("both.csv",
                                        "1.0.0.0,1.0.0.255,QZ\n2.0.0.0,2.0.0.255,AU\n3.0.0.0,3.0.0.255,QZ\n"
                                        "2001:db8::,2001:db8::ff,QZ\n2001:db9::,2001:db9::ff,QQ\n");
    const CommandResult r = Run(both, data_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note =
        "note: codes not in ISO 3166, written as regions: QQ (1 range, \"Unrecognised region "
        "QQ\"), QZ (3 ranges, \"Unrecognised region QZ\")\n";
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    // The first QZ on stderr has to be the one inside the note, so no earlier message for one
    // family may mention it.
    EXPECT_EQ(r.err.find("QZ"), r.err.find(note) + note.find("QZ")) << "said once: " << r.err;
}

// The user's own ranges (overrides.dat beside data.dat) are written first on
// every conversion and refresh, so they answer before the source's.
TEST_F(MakeDataCommand, OverridesAreWrittenFirstAndSurviveARefresh)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::string ranges6 = dir_.Write("ranges6", "2001:db8::,2001:db8::ff,AU\n");
    dir_.Write("overrides.dat",
               "# my office and lab\n16777216;16777231;ZZ;XZZ;My own office range\n"
               "2001:db8::10;2001:db8::1f;ZZ;XZZ;My lab\n");
    // The order matters. The first run names the sources and writes them into the headers, and the
    // refresh then has nothing but those headers to find them by.
    for (const std::string& run : {"--ranges " + ShellQuoted(ranges) + " --ranges6 " + ShellQuoted(ranges6),
                                   std::string("--refresh")}) {
        SCOPED_TRACE(run);
        const CommandResult r = RunShell(
            dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + ShellQuoted(part1_) +
                      " --iso3166-3 " + ShellQuoted(part3_) + " -o " + ShellQuoted(data_) + " " + run);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = ReadFileBytes(data_);
        EXPECT_EQ(CheckIntegrity(text).integrity, Integrity::Intact);
        const std::vector<reference::Fields> records = ReadBack(text);
        // One override and one source range, after the refresh as well. If the refresh took its
        // ranges from the old database, the override would be there twice.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].name, "My own office range") << "first, so it answers 1.0.0.1";
        EXPECT_EQ(records[1].name, "Australia");
        EXPECT_NE(text.find("# Overrides: "), std::string::npos);
        EXPECT_NE(
            ReadFileBytes(dir_.path() / "data6.dat").find("\n2001:db8::10;2001:db8::1f;ZZ;XZZ;My lab\n"),
            std::string::npos);
    }
    dir_.Write("overrides.dat", "16777216;16777231;ZZ;XZZ;Fine\n1;2;AU\n2001:db8::;x;ZZ;XZZ;Bad\n");
    const std::string before = ReadFileBytes(data_);
    const CommandResult bad = Run(ranges, data_);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("overrides.dat: line 2: expected first;last;CC;CCC;Name"), std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("overrides.dat: line 3: "), std::string::npos) << bad.err;
    EXPECT_EQ(ReadFileBytes(data_), before);
}

// Data of an older source never replaces newer data unasked; a database edited
// since it was written, or written by hand, is kept in a copy of its own.
TEST_F(MakeDataCommand, OlderSourceIsRefusedAndEditsAreKept)
{
    const std::string newer = dir_.Write("newer", "# Generated: 2026-06-25\n16777216,16777471,AU\n");
    const std::string older = dir_.Write("older", "# Generated: 2022-10-29\n16777216,16777471,DE\n");
    ASSERT_EQ(Run(newer, data_).status, 0);
    // The fixture's database has no seal, so it cannot be told from work done by hand. Overwriting
    // it without a copy could lose something that no source gives back.
    EXPECT_EQ(ReadFileBytes(data_ + ".edited"), kOldDatabase) << "the hand-written database, kept";
    const std::string written = ReadFileBytes(data_);

    const CommandResult refused = Run(older, data_);
    EXPECT_EQ(refused.status, 1);
    // The message needs both dates and the option that overrides the check, since the user has to
    // decide which data to keep.
    EXPECT_NE(refused.err.find("its date is 2022-10-29"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("holds data of 2026-06-25"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--allow-older"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFileBytes(data_), written);
    ASSERT_EQ(Run(older, data_, "--allow-older").status, 0);
    EXPECT_NE(ReadFileBytes(data_).find(";DE;DEU;Germany\n"), std::string::npos);

    std::string edited = ReadFileBytes(data_);
    // The text changes and the seal in the file does not, which is how the next run knows of the
    // edit.
    edited.replace(edited.find("Germany"), 7, "My Germany");
    dir_.Write("data.dat", edited);
    const CommandResult refreshed = RunShell(
        dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --iso3166-1 " + ShellQuoted(part1_) + " --iso3166-3 " +
                  ShellQuoted(part3_) + " -o " + ShellQuoted(data_) + " --refresh");
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(
        refreshed.err.find(data_ + " was edited since it was written; it is kept as " + data_ + ".edited.1"),
        std::string::npos)
        << refreshed.err;
    // The plain .edited name is taken by the first copy, so the number 1 is next. The runs in
    // between replaced databases that still matched their seals, and the free number shows that
    // those made no copies.
    EXPECT_EQ(ReadFileBytes(data_ + ".edited.1"), edited);
    EXPECT_EQ(CheckIntegrity(ReadFileBytes(data_)).integrity, Integrity::Intact);

    // A copy is no more readable than the database it keeps, and never goes
    // through a dangling link.
    dir_.Write("data.dat", edited);
    ::chmod(data_.c_str(), 0600);
    // A link to a file that does not exist looks like a free name to a check that follows links,
    // and writing through it would create the file elsewhere. The copy must pass over this name
    // and take number 3.
    std::filesystem::create_symlink(dir_.path() / "elsewhere", data_ + ".edited.2");
    ASSERT_EQ(Run(older, data_, "--allow-older").status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
    struct stat kept {};
    ASSERT_EQ(::stat((data_ + ".edited.3").c_str(), &kept), 0);
    // The database was made private before the run. A copy with the usual mode of a new file would
    // show its contents to everyone.
    EXPECT_EQ(kept.st_mode & 0777, 0600u);

    // A database dated in the future bars no real source.
    const std::string future = dir_.Write("future", "# Generated: 2999-01-01\n16777216,16777471,AU\n");
    ASSERT_EQ(Run(future, data_, "--allow-older").status, 0);
    // 2026-06-25 is earlier than 2999-01-01, so a bare comparison of the dates would refuse this
    // run, and every honest source after it.
    EXPECT_EQ(Run(newer, data_).status, 0);
}

// An override that typed text can never reach is kept, and said; its name is
// mended as a source's is.
TEST_F(MakeDataCommand, OverridesThatCanNeverAnswerOrHoldControlBytesAreSaid)
{
    dir_.Write("overrides.dat",
               "167772160;167772415;ZZ;XZZ;Inside 10/8\n"         // 10.0.0.0/24
               "167772160;184549375;ZZ;XZZ;All of 10/8\n"         // 10.0.0.0 - 10.255.255.255
               "16777216;16777231;ZZ;XZZ;Reachable\n"             // 1.0.0.0/28
               "::ffff:1.0.0.0;::ffff:1.0.0.255;ZZ;XZZ;Mapped\n"  // answered from data.dat
               "fe80::;fe80::ff;ZZ;XZZ;Link-local\n"              // LOCAL
               "2001:db8::;2001:db8::ff;ZZ;XZZ;Reachable six\n"
               "33554432;33554687;QQ;XQQ;Tab\there\n");  // 2.0.0.0/24; a tab would break TSV columns
    const CommandResult r = Run(dir_.Write("ranges", "16777216,16777471,AU\n"), data_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both streams are searched together, because this test is about what is said and not where.
    const std::string said = r.out + r.err;
    for (const char* note :
         {"overrides.dat: line 1: it can never answer: its addresses (first number 10 or 127) answer LOCAL",
          "overrides.dat: line 2: it can never answer",
          "overrides.dat: line 4: it can never answer: its addresses "
          "(::ffff:0:0/96) answer from data.dat's IPv4 ranges",
          "overrides.dat: line 5: it can never answer: its addresses (::1, fc00::/7, fe80::/10) answer "
          "LOCAL"}) {
        EXPECT_NE(said.find(note), std::string::npos) << note << "\n" << said;
    }
    EXPECT_EQ(said.find("line 3: "), std::string::npos) << said;
    EXPECT_EQ(said.find("line 6: "), std::string::npos) << said;
    EXPECT_NE(ReadFileBytes(data_).find("Inside 10/8"), std::string::npos) << "kept as the user wrote it";
    EXPECT_NE(ReadFileBytes(data_).find("\n33554432;33554687;QQ;XQQ;Tab here\n"), std::string::npos);
    // The database gets a space in place of the tab, and the note shows the tab as \x09, so the
    // user can see what was there without the terminal acting on it.
    EXPECT_NE(
        said.find("overrides.dat: line 7: QQ: the name \"Tab\\x09here\" holds ';' or a control character"),
        std::string::npos)
        << said;
}

// asn.dat lives as data.dat does: a hand-written or edited one is kept beside
// it, and data of an older source never replaces it unasked.
TEST_F(MakeDataCommand, AsDataIsKeptWhenEditedAndNotReplacedByOlderData)
{
    const std::string mine = "AS1;Mine\n1.0.0.0;1.0.0.255;1\n";
    const std::string asn = dir_.Write("asn.dat", mine);
    // These CSVs have no header to hold a date, so the date has to come from the file name, to the
    // month. The later refusal says as much in its message.
    const std::string newer = dir_.Write("dbip-asn-lite-2026-06.csv", "1.0.0.0,1.0.0.255,13335,Cloudflare\n");
    const std::string older = dir_.Write("dbip-asn-lite-2022-10.csv", "1.0.0.0,1.0.0.255,7,Seven\n");
    const CommandResult first = Run(newer, data_);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("note: " + asn +
                             " was not written by this converter (it has no seal); it is kept as " + asn +
                             ".edited\n"),
              std::string::npos)
        << "no word of overrides.dat, which holds countries: " << first.err;
    EXPECT_EQ(ReadFileBytes(asn + ".edited"), mine);
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase) << "an ASN CSV leaves data.dat as it is";
    // The hand-written data.dat would be copied if it were about to be replaced. An ASN CSV gives
    // no countries, so there must be no copy either.
    EXPECT_FALSE(std::filesystem::exists(data_ + ".edited"));
    const std::string written = ReadFileBytes(asn);
    EXPECT_EQ(CheckIntegrity(written).integrity, Integrity::Intact);

    const CommandResult refused = Run(older, data_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.err.find("its date is 2022-10 (from the file name), and " + asn + " holds data of 2026-06"),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFileBytes(asn), written);
    ASSERT_EQ(Run(older, data_, "--allow-older").status, 0);

    std::string edited = ReadFileBytes(asn);
    // The new name is as long as the old one, so the size of the file stays the same, and the edit
    // has to be noticed from the contents.
    edited.replace(edited.find("AS7;Seven"), 9, "AS7;Eight");
    dir_.Write("asn.dat", edited);
    const CommandResult again = Run(newer, data_);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(asn + " was edited since it was written; it is kept as " + asn + ".edited.1"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFileBytes(asn + ".edited.1"), edited);
}

// asn.dat is one of the run's files: what stands in its way fails the run
// before any file is replaced.
TEST_F(MakeDataCommand, AsDataInTheWayFailsTheWholeRun)
{
    const std::string location = TERRAVOX_LOCATION_DIR "/with-ases.db";
    // A folder in the place of asn.dat cannot be replaced. The source also gives country ranges,
    // which could be written without trouble, so this shows that all targets are checked before
    // the first one is touched.
    std::filesystem::create_directory(dir_.path() / "asn.dat");
    const CommandResult folder = Run(location, data_, "--no-verify");
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("asn.dat exists and is not a regular file; it was left alone"),
              std::string::npos)
        << folder.err;
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data6.dat"));

    const std::string named = (dir_.path() / "named").string();
    std::filesystem::create_directory(named);
    // AS data always goes to asn.dat beside data.dat, so a country database of that name would be
    // overwritten in the same run. Either family's output can collide, hence the two cases.
    for (const std::string& options :
         {"-o " + ShellQuoted(named + "/asn.dat"),
          "-o " + ShellQuoted(named + "/data.dat") + " --output6 " + ShellQuoted(named + "/asn.dat")}) {
        SCOPED_TRACE(options);
        const CommandResult r =
            RunShell(dir_, std::string(TERRAVOX_MAKE_DATA_PATH) + " --no-verify --ranges " +
                               ShellQuoted(location) + " --iso3166-1 " + ShellQuoted(part1_) +
                               " --iso3166-3 " + ShellQuoted(part3_) + " " + options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find(named + "/asn.dat is the AS data's file (asn.dat beside data.dat); name the database "
                               "otherwise"),
            std::string::npos)
            << r.err;
        // A run takes its locks before it checks the names, so hidden lock files may remain. A
        // name without the leading dot would be an output.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "named")) {
            EXPECT_EQ(entry.path().filename().string().rfind(".", 0), 0u) << "only locks: " << entry.path();
        }
    }
}

TEST_F(MakeDataCommand, SecondConverterWaitsForTheLock)
{
    const std::string ranges = dir_.Write("ranges", "16777216,16777471,AU\n");
    const std::filesystem::path lockPath = dir_.path() / ".data.dat.lock";
    // The close-on-exec flag matters here. An flock lock belongs to the open file, so a converter
    // that inherited this descriptor would keep the lock alive after the test had closed its own,
    // and would then wait for itself.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as a converter at work holds it

    const std::string done = (dir_.path() / "done").string();
    // The shell writes the exit status to a file after the converter has ended. The file's
    // presence therefore says that it has finished, and its contents say how.
    const std::string command = std::string(TERRAVOX_MAKE_DATA_PATH) + " -q --ranges " + ShellQuoted(ranges) +
                                " --iso3166-1 " + ShellQuoted(part1_) + " --iso3166-3 " +
                                ShellQuoted(part3_) + " -o " + ShellQuoted(data_) + "; echo $? > " +
                                ShellQuoted(done);
    // From here to the join the checks must be EXPECTs. An ASSERT that returned early would
    // destroy a thread that is still joinable, which ends the whole test program.
    std::thread converter([&command] { std::system(command.c_str()); });
    // Long enough for a converter that ignored the lock to get somewhere. One that respects it
    // cannot finish however long this takes, so a slow machine does not make the checks below
    // fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(done)) << "it must wait while the lock is held";
    EXPECT_EQ(ReadFileBytes(data_), kOldDatabase);

    ::close(lock);
    converter.join();
    EXPECT_EQ(ReadFileBytes(done), "0\n");
    EXPECT_EQ(CheckIntegrity(ReadFileBytes(data_)).integrity, Integrity::Intact);
}

// asn.dat as written: the names of the ASes that hold a range, each made fit
// for its line, then each family in address order, adjacent ranges of one
// AS joined; it reads back as the lookups read it, under a header that says
// what it is.
TEST(AsDataWriter, WritesNamesThenRangesThatReadBack)
{
    SourceAs as;
    as.ranges = {{MappedIPv4(0x08080800u), MappedIPv4(0x080808FFu), 15169, 3},
                 {{0x20010db8'00000000u, 0}, {0x20010db8'00000000u, 0xFF}, 7, 5},
                 {MappedIPv4(0x01000000u), MappedIPv4(0x010000FFu), 7, 1},
                 {MappedIPv4(0x01000100u), MappedIPv4(0x010001FFu), 7, 2},
                 {MappedIPv4(0xFFFFFF00u), MappedIPv4(0xFFFFFFFFu), 4294967295u, 4}};
    as.none.ipv4 = 2;
    as.names = {
        {7, "Seven\x1b[31m\nNext;Line"}, {15169, "Google"}, {99, "Holds no range"}, {4294967295u, " \x01 "}};
    SourceDescription description;
    description.kind = SourceKind::AsnCsv;
    description.name = "/sources/asn.csv";
    description.date = "2026-06";
    description.header = "Vendor: x\n1.0.0.0;1.0.0.255;666";
    const Result<AsConversion> converted = WriteAsData(as, as, description);
    ASSERT_TRUE(converted) << converted.Message();
    const AsConversion& written = *converted;
    EXPECT_EQ(written.ranges, 4u);
    // Three systems hold a range: 7, 15169 and 4294967295. Two of them are named, since the last
    // one's name is blank once its control byte is gone. AS 99 has a name but no range, so it
    // counts in neither.
    EXPECT_EQ(written.systems, 3u);
    EXPECT_EQ(written.named, 2u) << "a name of nothing but control bytes makes no line";
    EXPECT_EQ(written.none, 2u);
    // Compared to the end of the text, so nothing may follow the last range. The escape and the
    // newline in the name of AS 7 each become a space. The semicolon stays, because the name is
    // the last field of its line.
    EXPECT_EQ(written.text.substr(written.text.find("\nAS") + 1),
              "AS7;Seven [31m Next;Line\n"
              "AS15169;Google\n"
              "1.0.0.0;1.0.1.255;7\n"
              "8.8.8.0;8.8.8.255;15169\n"
              "255.255.255.0;255.255.255.255;4294967295\n"
              "2001:db8::;2001:db8::ff;7\n");
    const DataHeader header = ReadDataHeader(written.text);
    EXPECT_TRUE(header.asData);
    EXPECT_EQ(header.source, "/sources/asn.csv");
    EXPECT_EQ(header.date, "2026-06");
    const IntegrityCheck check = CheckIntegrity(written.text);
    EXPECT_EQ(check.integrity, Integrity::Intact);
    // Every line after the header counts here: two names and four ranges make 6.
    EXPECT_EQ(check.ranges, 6u);
    const Result<AsData> back = ParseAsData(written.text);
    ASSERT_TRUE(back) << back.Message();
    EXPECT_EQ(back->Find(MappedIPv4(0x01000080u)).asn, 7u) << "the source's own header stays a comment";

    SourceAs overlapping;
    // The second range begins at 5, inside 1 to 10. The writer refuses instead of choosing,
    // because two systems would claim the addresses from 5 to 10.
    overlapping.ranges = {{MappedIPv4(1), MappedIPv4(10), 7, 1}, {MappedIPv4(5), MappedIPv4(20), 8, 2}};
    const Result<AsConversion> refused = WriteAsData(overlapping, overlapping, description);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Message().find("does not begin after the range before it"), std::string::npos);
}

// A source path, date or licence is outside input: whatever bytes it holds,
// the header stays comments, and only the source's ranges answer.
TEST(Converter, HeaderFieldsCannotAddRanges)
{
    const std::string injected = "\n0;4294967295;ZZ;ZZZ;Injected\r\n";
    // The carriage returns sit in the date and the licence, with text after the second that looks
    // like a range. The zero byte has to be added as a string of length one, since a string
    // literal would end there when it is turned into a string.
    const std::string source = "# Generated: to\rday\n# License: free\r5;6;QQ;QQQ;Also\n# plain" +
                               std::string(1, '\0') + "1;2;ZZ;ZZZ;Zero\n16777216,16777471,AU\n";
    const Result<Conversion> converted = ConvertRanges(source, "ranges" + injected, TableOf(kPart1, kPart3));
    ASSERT_TRUE(converted) << converted.Message();
    const Conversion& result = *converted;
    const std::vector<reference::Fields> records = ReadBack(result.text);
    // Four made-up ranges go in, through the name, the licence and the plain header, and exactly
    // one record may come out: the source's own.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Australia");
    // The line breaks are spelled out as \x0a and \x0d, so the whole name stays on its comment
    // line and can still be read.
    EXPECT_NE(result.text.find("# Source: ranges\\x0a0;4294967295;ZZ;ZZZ;Injected\\x0d\\x0a\n"),
              std::string::npos)
        << result.text;
}

TEST(Converter, RequiresTheWellKnownCountries)
{
    // The first table has all the countries that are looked for. The second has GB but not the
    // others, such as Brazil or China, and so stands for a table that was cut short.
    EXPECT_TRUE(RequireWellKnownCountries(TableOf(kWellKnownPart1, kPart3)));
    EXPECT_FALSE(RequireWellKnownCountries(TableOf(kPart1, kPart3)));
}

// The real source, when Debian's packages are installed: every address must
// answer as the source says.
class RealSource : public ::testing::Test {
protected:
    // In tests of this fixture these names hide the constants of the same names above, which hold
    // fixture text. Here they are paths.
    static constexpr const char* kRanges = TERRAVOX_TOR_DIR "/geoip";
    static constexpr const char* kPart1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    static constexpr const char* kPart3 = "/usr/share/iso-codes/json/iso_3166-3.json";

    // A skip in SetUp also keeps the test body from running. The IPv6 file is not in this list, so
    // a test that needs it checks for it itself.
    void SetUp() override
    {
        for (const char* path : {kRanges, kPart1, kPart3}) {
            if (!std::filesystem::exists(path)) {
                GTEST_SKIP() << path << " is not installed";
            }
        }
    }
};

// What the converted database answers for an address: the first address of
// the range that holds it, its code and name.
template <class Address>
struct Found {
    Address first;
    std::string code2;
    std::string name;
};

// IPv4: Tor's geoip, numbers; the converted data.dat loaded as the window
// loads it.
struct IPv4Family {
    using Address = std::uint32_t;
    static constexpr const char* kFile = TERRAVOX_TOR_DIR "/geoip";
    static constexpr Family kFamily = Family::IPv4;
    static constexpr const char* kName = "data.dat";
    static constexpr std::size_t kStride = 499;  // every 499th range's edges: the window's scan is linear

    static Address Read(const std::string& field) { return static_cast<Address>(std::stoul(field)); }
    // Unsigned arithmetic wraps, so one below 0 is 4294967295 and one above 4294967295 is 0. Both
    // are valid addresses to ask for, so the edges need no special case.
    static Address Step(Address address, int by) { return address + static_cast<Address>(by); }
    static Address Random(std::mt19937& random) { return static_cast<Address>(random()); }
    static std::string Text(Address address) { return std::to_string(address); }

    class Loaded {
    public:
        // The list is filled while the count is being initialised, so owned_ has to stay declared
        // before count_.
        explicit Loaded(const std::string& path) : count_(LoadPaths(owned_.get(), path.c_str())) {}
        std::size_t Count() const { return static_cast<std::size_t>(count_); }
        std::optional<Found<Address>> Find(Address address) const
        {
            const CountryRange* range = FindRange(owned_.get(), address);
            if (range == nullptr) {
                return std::nullopt;
            }
            // Code and name become strings of the result's own, so an answer does not depend on
            // the list that it came from.
            return Found<Address>{range->low, range->code2, range->name};
        }

    private:
        OwnedRangeList owned_;
        std::int32_t count_;
    };
};

// IPv6: Tor's geoip6, addresses as text read with inet_pton and stepped as
// bytes; the converted data6.dat loaded by the indexed database, as the
// command loads it, from its text (beside a data.dat of one range).
struct IPv6Family {
    using Address = std::array<unsigned char, 16>;
    static constexpr const char* kFile = TERRAVOX_TOR_DIR "/geoip6";
    static constexpr Family kFamily = Family::IPv6;
    static constexpr const char* kName = "data6.dat";
    static constexpr std::size_t kStride = 97;

    static Address Read(const std::string& field)
    {
        Address address{};
        EXPECT_EQ(::inet_pton(AF_INET6, field.c_str(), address.data()), 1) << field;
        return address;
    }
    // Adds or takes away one, starting at the last byte. A byte that becomes 0 when adding, or
    // 0xFF when subtracting, has passed its edge, and the loop goes on to the byte before. So an
    // address ending in 00 ff plus one ends in 01 00. The test for the carry holds for steps of +1
    // and -1 alone.
    static Address Step(Address bytes, int by)
    {
        for (int i = 15; i >= 0; --i) {
            bytes[i] = static_cast<unsigned char>(bytes[i] + by);
            if ((by > 0 && bytes[i] != 0) || (by < 0 && bytes[i] != 0xFF)) {
                break;
            }
        }
        return bytes;
    }
    static Address Random(std::mt19937& random)
    {
        Address address{};
        for (unsigned char& byte : address) {
            byte = static_cast<unsigned char>(random());
        }
        // Keeps the low four bits and sets the high four to 2, so a first byte of 0xB7 becomes
        // 0x27. With all 128 bits random, hardly any address would fall near a real range.
        address[0] = 0x20 | (address[0] & 0x0F);  // in 2000::/4, where the ranges are
        return address;
    }
    static std::string Text(const Address& address)
    {
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
        return text;
    }

    class Loaded {
    public:
        explicit Loaded(const std::string& path)
        {
            DatabaseFiles files;
            // The indexed database is opened on a pair of files, so a data.dat is written into the
            // same folder. Its single range uses a code and a name that could not pass for an
            // answer from data6.dat.
            files.data = (std::filesystem::path(path).parent_path() / "data.dat").string();
            files.data6 = path;
            files.data6Named = true;
            // The stream is a temporary, so the file is closed and its contents written out at the
            // end of this statement, before the database is opened.
            std::ofstream(files.data) << "1;1;ZZ;ZZZ;One\n";
            Result<std::unique_ptr<IndexedDatabase>> opened =
                IndexedDatabase::Open(files, true, [](const std::string& note) { ADD_FAILURE() << note; });
            EXPECT_TRUE(opened) << opened.Message();
            if (opened) {
                database_ = std::move(*opened);
            }
        }
        // Gives 0 when the database did not open. The test asserts this count before its first
        // lookup, and that keeps Find from using an empty pointer.
        std::size_t Count() const { return database_ ? database_->Text()->records6 : 0; }
        std::optional<Found<Address>> Find(const Address& address) const
        {
            const Result<Answer> answer = database_->Find(AddressFromBytes(address.data()));
            // An answer of another kind than a country counts as nothing found, which is how the
            // source's side of the comparison treats an address without a country.
            if (!answer || answer->kind != AnswerKind::Country) {
                return std::nullopt;
            }
            Address first{};
            AddressToBytes(answer->first, first.data());
            return Found<Address>{first, answer->code2, answer->name};
        }

    private:
        std::unique_ptr<IndexedDatabase> database_;
    };
};

// The converted database of each family answers as Tor's file says, read
// with the test's own code: at and around the edges of real ranges, and at
// random addresses.
template <class Of>
class RealSourceOf : public RealSource {
protected:
    using Address = typename Of::Address;
    struct SourceRange {
        Address first;
        Address last;
        std::string code;
    };

    // Ground truth, read straight from the source, in address order.
    std::vector<SourceRange> ReadSourceRanges() const
    {
        std::vector<SourceRange> source;
        std::ifstream in(Of::kFile);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const std::size_t a = line.find(',');
            const std::size_t b = line.find(',', a + 1);
            source.push_back(
                {Of::Read(line.substr(0, a)), Of::Read(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
        }
        // The lookup in the test is a binary search and needs this order. IPv6 addresses are kept
        // as bytes with the highest first, so comparing the arrays compares the addresses.
        std::sort(source.begin(), source.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        return source;
    }

    // The names iso-codes gives each code, as the converter writes them.
    static std::map<std::string, std::string> Names()
    {
        std::map<std::string, std::string> names;
        const nlohmann::json part1 = nlohmann::json::parse(ReadFileBytes(kPart1));
        for (const auto& entry : part1["3166-1"]) {
            // The common name wins over the formal one, and an entry with neither gives an empty
            // name. This repeats the converter's rule in separate code, so an error there is not
            // copied here.
            names[entry["alpha_2"].get<std::string>()] = entry.value("common_name", entry.value("name", ""));
        }
        // The converter treats UK as Great Britain, and the ISO table knows GB only. Without this
        // line a range marked UK would be checked by its letters, which do come out changed.
        names["UK"] = names["GB"];
        return names;
    }
};

using Families = ::testing::Types<IPv4Family, IPv6Family>;
// The test body reaches a family through these names alone: the address type, the file, family and
// database names, the stride, the four address helpers and Loaded. A further family has to supply
// them all with the same meaning.
TYPED_TEST_SUITE(RealSourceOf, Families);

TYPED_TEST(RealSourceOf, ConvertedDatabaseAnswersAsTheSourceDoes)
{
    using Of = TypeParam;
    // SetUp has looked for the IPv4 file and the ISO tables. This covers the IPv6 file, which may
    // be missing on its own.
    if (!std::filesystem::exists(Of::kFile)) {
        GTEST_SKIP() << Of::kFile << " is not installed";
    }
    const auto source = this->ReadSourceRanges();
    const std::map<std::string, std::string> names = this->Names();
    // The ISO paths are reached through this, and must be. The base class depends on the type
    // parameter, so the bare names would find the fixture constants of this file, and JSON text
    // would be opened as a path.
    const Result<Conversion> converted =
        ConvertRanges(ReadFileBytes(Of::kFile), Of::kFile,
                      TableOf(ReadFileBytes(this->kPart1), ReadFileBytes(this->kPart3)), Of::kFamily);
    ASSERT_TRUE(converted) << converted.Message();
    const Conversion& result = *converted;
    auto noCountry = [](const std::string& code) { return code == "??" || code == "ZZ"; };
    // Counted from the test's own reading of the file. Together with the next two checks it shows
    // that each source range was either written or counted as unknown, with none dropped or
    // joined.
    const auto unknown =
        std::count_if(source.begin(), source.end(), [&](const auto& r) { return noCountry(r.code); });
    EXPECT_EQ(result.unknown, static_cast<std::size_t>(unknown));
    EXPECT_EQ(result.ranges, source.size() - result.unknown);

    const ScratchDir dir;
    const typename Of::Loaded loaded(dir.Write(Of::kName, result.text));
    ASSERT_EQ(loaded.Count(), result.ranges);
    // Finds the first range that begins after the address, then steps back one. With ranges 10 to
    // 19 and 30 to 39, address 15 steps back to the first and is inside it. Address 25 also steps
    // back to the first, but 19 is below 25, so there is no range. An address below the first
    // range has nothing to step back to.
    auto truth = [&source](const auto& address) -> const auto*
    {
        auto it = std::upper_bound(source.begin(), source.end(), address,
                                   [](const auto& a, const auto& r) { return a < r.first; });
        return it == source.begin() || std::prev(it)->last < address ? nullptr : &*std::prev(it);
    };
    std::vector<typename Of::Address> addresses;
    for (std::size_t i = 0; i < source.size(); i += Of::kStride) {  // range edges and their neighbours
        // Errors of one at either end of a range show up here: the ends must answer with the
        // range, and their neighbours with whatever the source says of them, which may be the next
        // range or nothing.
        addresses.insert(addresses.end(), {source[i].first, source[i].last, Of::Step(source[i].first, -1),
                                           Of::Step(source[i].last, +1)});
    }
    // A fixed seed gives the same addresses on each run, so a failure can be repeated.
    std::mt19937 random(4242);
    for (int i = 0; i < 1500; ++i) {
        addresses.push_back(Of::Random(random));
    }
    for (const auto& address : addresses) {
        SCOPED_TRACE(Of::Text(address));
        const auto* expected = truth(address);
        const auto found = loaded.Find(address);
        if (expected == nullptr || noCountry(expected->code)) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        // The first address has to match the source's own range, so a neighbour with the same
        // country does not pass as the right answer.
        EXPECT_TRUE(found->first == expected->first);
        const auto name = names.find(expected->code);
        if (name != names.end()) {
            EXPECT_EQ(found->name, name->second);
        } else {
            EXPECT_EQ(found->code2, expected->code) << "a code outside ISO 3166-1 keeps its letters";
        }
    }
    // Guards against a source that was read almost empty. 1500 addresses are random and each
    // sampled range adds four, so passing 4000 takes at least 626 sampled ranges, which with a
    // stride of 97 means more than 60,000 ranges in the file.
    EXPECT_GT(addresses.size(), 4000u);
}

}  // namespace

namespace {

// Short of memory at any point of a conversion with exports, the files are all
// new or all as they were, and the message says which.
TEST_F(RealSource, ShortOfMemoryWritesEverythingOrNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    const ScratchDir dir;
    const std::string old = "1;2;AU;AUS;Old\n";
    // Both families and three exports in one run make many files that have to appear together. The
    // ISO tables are not named, so the command uses its own defaults. The ranges constant is the
    // fixture's path to Tor's file, not the text at the top of this file.
    const std::string command =
        std::string(TERRAVOX_MAKE_DATA_PATH) + " -q --ranges " + kRanges + " --ranges6 " + TERRAVOX_TOR_DIR +
        "/geoip6 --export mmdb,clickhouse,cidr-csv -o " + ShellQuoted((dir.path() / "data.dat").string());
    bool refused = false;
    bool written = false;
    // Memory grows in steps of 128 MiB until a run succeeds. The small limits are there to fail,
    // and the loop ends at the first success because larger ones would show nothing new.
    for (int limitMiB = 256; limitMiB <= 1024 && !written; limitMiB += 128) {
        SCOPED_TRACE(limitMiB);
        // Exports and databases of an earlier round would make the checks below meaningless, so
        // each round starts from the old data.dat and nothing else.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove(entry.path());
        }
        dir.Write("data.dat", old);
        const CommandResult r =
            RunShell(dir, "ulimit -v " + std::to_string(limitMiB * 1024) + "; " + command);
        const bool exported = std::filesystem::exists(dir.path() / "data.mmdb");
        if (r.status == 0) {
            written = true;
            EXPECT_TRUE(exported && std::filesystem::exists(dir.path() / "data-cidr.csv")) << r.err;
            continue;
        }
        // With very little memory the program may end before its own handling is in place, and its
        // message is then another one. Such a round proves neither outcome and is passed over.
        if (r.err.find("out of memory; nothing was written") == std::string::npos) {
            continue;  // too little to start at all
        }
        refused = true;
        // The refusal says that nothing was written, and this holds it to that: the old database
        // byte for byte, no export and no second database.
        EXPECT_EQ(ReadFileBytes(dir.path() / "data.dat"), old);
        EXPECT_FALSE(exported || std::filesystem::exists(dir.path() / "data6.dat"));
    }
    // Without a refusal, or without a success, the loop would have checked half of the promise and
    // still passed. If the program's need for memory changes, the limits of the sweep have to move
    // with it.
    EXPECT_TRUE(refused && written) << "the sweep must reach both outcomes: " << refused << written;
}

}  // namespace
