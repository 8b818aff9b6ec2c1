// The text people have: addresses found in lines (--in-lines, --field),
// networks and ranges as inputs, the filters --only, --except and --found,
// --fields and --summary --by.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/address_finder.h"
#include "cli/lookup_command.h"
#include "cli/networks_of.h"
#include "database/base/address_text.h"
#include "test_support.h"

namespace {

// Drains the finder and returns copies of the texts it reports, in line order. Each reported
// offset is checked on the way by cutting the same number of bytes out of the line, so every
// finder case tests positions too.
std::vector<std::string> AddressesIn(std::string_view line)
{
    std::vector<std::string> found;
    AddressFinder finder(line);
    FoundAddress address;
    while (finder.Next(&address)) {
        EXPECT_EQ(line.substr(address.offset, address.text.size()), address.text) << "its place in the line";
        found.emplace_back(address.text);
    }
    return found;
}

// An empty address list means that the line holds things that look like addresses, or nothing at
// all, and that none may be reported.
struct FinderCase {
    const char* label;
    const char* line;
    std::vector<std::string> addresses;
};

class FindsAddresses : public ::testing::TestWithParam<FinderCase> {};

TEST_P(FindsAddresses, AsWholeWordsOnly)
{
    EXPECT_EQ(AddressesIn(GetParam().line), GetParam().addresses) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FindsAddresses,
    ::testing::Values(
        FinderCase{"Plain", "8.8.8.8", {"8.8.8.8"}},
        FinderCase{"CombinedLogLine",
                   "203.0.113.9 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 2326",
                   {"203.0.113.9"}},
        FinderCase{"IPv6LogLine", "2001:db8::1 - - [10/Oct/2000:13:55:36 -0700] \"GET /\"", {"2001:db8::1"}},
        FinderCase{"Ports", "1.2.3.4:80 -> [2001:db8::1]:443", {"1.2.3.4", "2001:db8::1"}},
        FinderCase{"ForwardedFor",
                   "X-Forwarded-For: 192.0.2.1, 10.0.0.1,2001:db8::7",
                   {"192.0.2.1", "10.0.0.1", "2001:db8::7"}},
        FinderCase{"ForwardedHeader",
                   "Forwarded: for=192.0.2.60;proto=http, for=\"[2001:db8:cafe::17]:4711\"",
                   {"192.0.2.60", "2001:db8:cafe::17"}},
        FinderCase{"QuotedAndBracketed",
                   "(10.1.2.3) '10.1.2.4' \"10.1.2.5\" <10.1.2.6>",
                   {"10.1.2.3", "10.1.2.4", "10.1.2.5", "10.1.2.6"}},
        FinderCase{
            "EndOfSentence", "Blocked 198.51.100.7. Then 2001:db8::2.", {"198.51.100.7", "2001:db8::2"}},
        FinderCase{"MappedAndZone", "::ffff:192.0.2.1 fe80::1%eth0", {"::ffff:192.0.2.1", "fe80::1"}},
        FinderCase{"VersionNumbers", "Mozilla/5.0 (X11; Linux 1.2.3.4.5) v1.2.3.4 1.2.3.4x 1.2.3", {}},
        FinderCase{"TimesDatesMacs", "2026-12-15 13:55:36 00:1a:2b:3c:4d:5e 12.15.2026", {}},
        FinderCase{"OutOfRange", "256.1.1.1 1.2.3.1234 1.2.3.04", {"1.2.3.04"}},
        FinderCase{"InsideWords", "host1.2.3.4 x2001:db8::1 std::string 1.2.3.4_5", {}},
        FinderCase{"AfterAKey", "client:192.0.2.1 ip=2001:db8::9", {"192.0.2.1", "2001:db8::9"}},
        FinderCase{"HexWordsAndPunctuation", "deadbeef cafe: a::b::c :: ...", {}},
        FinderCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Fields count from 1. With an empty delimiter, runs of blanks separate and leading ones are
// skipped; with a given one, every occurrence separates, so "a,,b" has an empty second field. In "
// a b\tc" the third field is c at offset 6: two blanks, a, blank, b, tab.
TEST(FieldOf, SplitsAsAwkOrAtTheDelimiter)
{
    struct Case {
        const char* line;
        std::size_t number;
        const char* delimiter;
        const char* field;
        std::size_t offset;
    };
    for (const Case& c :
         {Case{"  a b\tc", 1, "", "a", 2}, Case{"  a b\tc", 3, "", "c", 6}, Case{"a b", 3, "", "", 3},
          Case{"a,,b", 2, ",", "", 2}, Case{"a,,b", 3, ",", "b", 3}, Case{"a, b", 2, ", ", "b", 3},
          Case{"a,", 2, ",", "", 2}, Case{"a,", 3, ",", "", 2}}) {
        const LineField field = FieldOf(c.line, c.number, c.delimiter);
        EXPECT_EQ(field.text, c.field) << c.line << " field " << c.number;
        // An empty field has no text to point at, so its offset is left out of the comparison.
        if (!field.text.empty()) {
            EXPECT_EQ(field.offset, c.offset) << c.line << " field " << c.number;
        }
    }
}

const char kLinesData[] =
    "16777216;16777471;AU;AUS;Australia\n"        // 1.0.0.0 - 1.0.0.255
    "134744064;134744319;US;USA;United States\n"  // 8.8.8.0 - 8.8.8.255
    "3221225984;3221226239;ZZ;XZZ;Test Net\n"     // 192.0.2.0 - 192.0.2.255
    "134744096;134744575;NL;NLD;Netherlands\n"    // 8.8.8.32 - 8.8.9.255, under the US range at first
    "167772160;167772415;FR;FRA;France\n"         // 10.0.0.0 - 10.0.0.255: LOCAL wins
    "184549376;201326591;CA;CAN;Canada\n";        // 11.0.0.0 - 11.255.255.255
// Two neighbours of 65,536 addresses each with no gap between them, so 2001:db8::/112 is all
// German and the /111 around it is half German and half Austrian.
const char kLinesData6[] =
    "2001:db8::;2001:db8::ffff;DE;DEU;Germany\n"
    "2001:db8::1:0;2001:db8::1:ffff;AT;AUT;Austria\n";

// Gives each test its own scratch directory with the two data files, and runs the whole command
// inside the test process, with string streams in place of standard input, output and error.
class Lines : public ::testing::Test {
protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // Options common to all runs come first, then the test's own. The index cache is off unless
    // `cached` is set, so a test reads the text files it wrote and not an index left by another
    // run.
    Run Lookup(std::vector<std::string> arguments, const std::string& input = "", bool cached = false)
    {
        std::vector<const char*> argv = {
            "terravox-lookup", "--data", data_.c_str(), "--data6", data6_.c_str(), "--max-age", "0"};
        if (!cached) {
            argv.push_back("--no-cache");
        }
        // The pointers refer to strings owned by `arguments` and the fixture, which outlive the
        // call; a copy made inside this loop would leave them dangling.
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        const int status = RunLookupCommand(static_cast<int>(argv.size()), argv.data(), in, out, err);
        return {status, out.str(), err.str()};
    }

    // Must be declared before the two paths: members are initialised in this order, and both write
    // their file into the directory.
    ScratchDir dir_;
    // Not const, because a test may point later runs at another data file by assigning to it.
    std::string data_ = dir_.Write("data.dat", kLinesData);
    std::string data6_ = dir_.Write("data6.dat", kLinesData6);
};

TEST_F(Lines, TsvKeepsEachLineAndAppendsItsAnswers)
{
    // The first line already contains a tab, which has to come through untouched. The third holds
    // two addresses, so the runs with and without --all differ there: Germany alone, or Germany
    // and Australia.
    const std::string log = "8.8.8.8 - - \"GET /\"\tx\nno address\n[2001:db8::5]:443 via 1.0.0.1\n";
    EXPECT_EQ(
        Lookup({"--in-lines"}, log).out,
        "8.8.8.8 - - \"GET /\"\tx\tUnited States\nno address\t\n[2001:db8::5]:443 via 1.0.0.1\tGermany\n");
    EXPECT_EQ(Lookup({"-l", "--all"}, log).out,
              "8.8.8.8 - - \"GET /\"\tx\tUnited States\nno address\t\n"
              "[2001:db8::5]:443 via 1.0.0.1\tGermany\tAustralia\n");
    EXPECT_EQ(Lookup({"--field", "3"}, log).out,
              "8.8.8.8 - - \"GET /\"\tx\t\nno address\t\n"
              "[2001:db8::5]:443 via 1.0.0.1\tAustralia\n");
    // Split at tabs, the first line has "x" as its second field and the others have no second
    // field, so no line gets an answer even though two of them contain addresses.
    EXPECT_EQ(Lookup({"--field", "2", "-D", "\t"}, log).out,
              "8.8.8.8 - - \"GET /\"\tx\t\nno address\t\n[2001:db8::5]:443 via 1.0.0.1\t\n");
}

TEST_F(Lines, CsvAndJsonGiveARecordForEachAddress)
{
    const std::string log = "a 8.8.8.8 b 9.9.9.9\n\n2001:db8::1\n";
    EXPECT_EQ(Lookup({"-l", "--all", "-f", "csv", "--lf"}, log).out,
              "line,column,address,answer,first,last,code2,code3,name,status\n"
              "1,3,8.8.8.8,United States,8.8.8.0,8.8.8.255,US,USA,United States,country\n"
              "1,13,9.9.9.9,UNKOWN,,,,,,not-found\n"
              "3,1,2001:db8::1,Germany,2001:db8::,2001:db8::ffff,DE,DEU,Germany,country\n");
    const Run json = Lookup({"-l", "-f", "json"}, log);
    std::istringstream records(json.out);
    std::vector<nlohmann::json> parsed;
    for (std::string record; std::getline(records, record);) {
        parsed.push_back(nlohmann::json::parse(record));
    }
    // Stops the test here on a wrong count, as the lines below index both records.
    ASSERT_EQ(parsed.size(), 2u) << json.out;
    EXPECT_EQ(parsed[0]["line"], 1);
    EXPECT_EQ(parsed[0]["column"], 3);
    EXPECT_EQ(parsed[0]["address"], "8.8.8.8");
    EXPECT_EQ(parsed[0]["range"]["code2"], "US");
    EXPECT_EQ(parsed[1]["line"], 3);
    EXPECT_EQ(parsed[1]["status"], "country");
}

// A generated log of every shape: each line's addresses, in order, are the
// ones written into it, and each answers as the address typed alone does.
TEST_F(Lines, GeneratedLogAnswersAsEachAddressTypedAlone)
{
    // A fixed seed, and a generator whose sequence the C++ standard defines, give the same log on
    // every run, so a failing line number can be looked up again.
    std::mt19937 random(7);
    const auto pick = [&random](auto const& choices) { return choices[random() % std::size(choices)]; };
    // These cover each kind of answer: country, not found, local, IPv6 and an IPv4 address written
    // in IPv6 form. The ones with a leading zero must be reported as they are spelled.
    const char* const addresses[] = {"8.8.8.8",      "1.0.0.7",   "192.0.2.44",     "9.9.9.9",
                                     "10.0.0.1",     "127.0.0.1", "2001:db8::1",    "2001:db8::1:0",
                                     "2a00:1450::1", "::1",       "::ffff:8.8.8.8", "010.8.8.8",
                                     "011.0.0.1"};
    // Used as printf formats, so each entry needs exactly one %s and no other percent sign.
    const char* const decorations[] = {"%s", "%s:8080", "[%s]", "\"%s\"", "for=%s", "(%s)", "%s,", "%s."};
    // IPv6 has its own list because a bare port would change the address: "2001:db8::1" with
    // ":8080" after it reads as the longer address 2001:db8::1:8080.
    const char* const decorations6[] = {"%s",  "[%s]:443", "[%s]", "\"%s\"", "for=\"[%s]:8080\"",
                                        "%s,", "%s."};
    // Pieces that resemble addresses without being one. A finder that takes any of them adds an
    // entry the expected list lacks, and the line fails.
    const char* const noise[] = {"GET /a.html HTTP/1.1",
                                 "[10/Oct/2000:13:55:36 -0700]",
                                 "Mozilla/5.0 (1.2.3.4.5)",
                                 "2026-12-15",
                                 "00:1a:2b:3c:4d:5e",
                                 "v1.2.3",
                                 "-",
                                 "200 2326"};
    std::string log;
    std::vector<std::vector<std::string>> expected;
    for (int line = 0; line < 500; ++line) {
        // Added before any word is chosen, so a line that ends up without an address still has its
        // empty list and the index stays equal to the line number less one.
        expected.emplace_back();
        for (int word = 0; word < 6; ++word) {
            if (random() % 3 == 0) {
                const std::string address = pick(addresses);
                // An IPv6 address takes its port in brackets.
                const std::string decoration =
                    address.find(':') == std::string::npos ? pick(decorations) : pick(decorations6);
                // The longest text is the 14-character mapped address inside for="[...]:8080", 27
                // characters in all, so 96 leaves ample room.
                char text[96];
                std::snprintf(text, sizeof text, decoration.c_str(), address.c_str());
                log += text;
                expected.back().push_back(address);
            } else {
                log += pick(noise);
            }
            // The blank keeps neighbouring words apart; without it an address could run into the
            // next word and rightly not be found.
            log += ' ';
        }
        log += '\n';
    }
    std::map<std::string, std::string> typedAlone;  // "address\tanswer\n", as the plain command answers
    for (const char* address : addresses) {
        typedAlone[address] = Lookup({address}).out;
    }
    const Run run = Lookup({"--in-lines", "--all", "-f", "json"}, log);
    std::istringstream records(run.out);
    std::vector<std::vector<std::string>> found(expected.size());
    for (std::string record; std::getline(records, record);) {
        const nlohmann::json parsed = nlohmann::json::parse(record);
        const std::string address = parsed["address"];
        // Line numbers in the records start at 1. at() throws on a number outside the log, where
        // operator[] would write past the vector.
        found.at(parsed["line"].get<std::size_t>() - 1).push_back(address);
        EXPECT_EQ(address + '\t' + parsed["answer"].get<std::string>() + '\n', typedAlone[address]);
    }
    // Comparing whole lists catches a missed address, an extra one and a changed order alike.
    for (std::size_t line = 0; line < expected.size(); ++line) {
        EXPECT_EQ(found[line], expected[line]) << "line " << line + 1;
    }
}

// Every address of a line keeps its own answer while the line is written,
// from the compiled index as from the text.
TEST_F(Lines, AllAddressesOfALineAnswerFromTheCompiledIndexAsFromTheText)
{
    // The value is copied into `before` because setenv below may invalidate the text that getenv
    // points to. Later `home` serves just to tell whether the variable was set at all.
    const char* const home = std::getenv("XDG_CACHE_HOME");
    const std::string before = home != nullptr ? home : "";
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    const std::string log = "8.8.8.8 1.0.0.7 2001:db8::1 2001:db8::1:0 11.0.0.1\n";
    // Has to come before the comparisons. It leaves out --no-cache, and the cache directory now
    // lies inside the scratch directory, so the index does not reach the user's own cache.
    Lookup({"1.0.0.1"}, "", true);  // writes the compiled index
    const std::vector<std::vector<std::string>> options = {{"-l", "--all"},
                                                           {"-l", "--all", "-f", "csv"},
                                                           {"-l", "--all", "-f", "json"},
                                                           {"-l", "--all", "--summary"},
                                                           {"-l", "--all", "--only", "US", "-f", "csv"}};
    for (const std::vector<std::string>& option : options) {
        // Names the option set in a failure by its last word, as the comparisons in the loop look
        // the same for each.
        SCOPED_TRACE(option.back());
        const Run text = Lookup(option, log);
        const Run compiled = Lookup(option, log, true);
        EXPECT_EQ(compiled.out, text.out);
        EXPECT_EQ(compiled.status, text.status);
    }
    // The two runs could agree on a wrong result, so the answers are also spelled out once: the
    // log line without its newline, then one column for each of the five addresses.
    EXPECT_EQ(Lookup({"-l", "--all"}, log, true).out,
              log.substr(0, log.size() - 1) + "\tUnited States\tAustralia\tGermany\tAustria\tCanada\n");
    // The environment belongs to the whole test process, so it is put back as it was: set again,
    // or removed if it was not set before.
    home != nullptr ? ::setenv("XDG_CACHE_HOME", before.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    // Without an index on disk both runs would have read the text, and their agreement would say
    // nothing about the index.
    EXPECT_FALSE(std::filesystem::is_empty(dir_.path() / "cache" / "terravox-locator"))
        << "the index was used";
}

TEST_F(Lines, FiltersPrintWhatMatchesAndSayWhetherSomethingDid)
{
    struct Case {
        std::vector<std::string> options;
        const char* printed;
        int status;
    };
    // One input for each outcome the filters tell apart: three countries, one of them over IPv6, a
    // local address and one not found.
    const std::string inputs = "8.8.8.8\n1.0.0.1\n10.0.0.1\n9.9.9.9\n2001:db8::1\n";
    // Codes may have two or three letters in either case, several go in one list or in repeated
    // options, and "unknown" selects what is printed as UNKOWN. The status follows the output: 0
    // if a line was printed, 1 if the filter left none, as with FR, whose range is answered LOCAL.
    for (const Case& c : {
             Case{{"--only", "US"}, "8.8.8.8\tUnited States\n", 0},
             Case{{"--only", "usa,deu"}, "8.8.8.8\tUnited States\n2001:db8::1\tGermany\n", 0},
             Case{{"--only", "LOCAL", "--only", "unknown"}, "10.0.0.1\tLOCAL\n9.9.9.9\tUNKOWN\n", 0},
             Case{{"--except", "US,AU,DE,UNKOWN"}, "10.0.0.1\tLOCAL\n", 0},
             Case{{"--only", "FR"}, "", 1},
             Case{{"--found", "country,local,not-found"},
                  "8.8.8.8\tUnited "
                  "States\n1.0.0.1\tAustralia\n10.0.0.1\tLOCAL\n9.9.9.9\tUNKOWN\n2001:db8::1\tGermany\n",
                  0},
         }) {
        const Run run = Lookup(c.options, inputs);
        EXPECT_EQ(run.out, c.printed) << c.options[0] << ' ' << c.options[1];
        EXPECT_EQ(run.status, c.status) << c.options[0] << ' ' << c.options[1];
    }
    // The filter decides on the line, not on each answer: the first line stays with both answers
    // because one is AU, and the second, with US alone, goes.
    const Run lines = Lookup({"-l", "--all", "--only", "AU"}, "x 8.8.8.8 1.0.0.1\ny 8.8.8.8\n");
    EXPECT_EQ(lines.out, "x 8.8.8.8 1.0.0.1\tUnited States\tAustralia\n") << "whole lines, like grep";
}

TEST_F(Lines, FieldsChooseTheColumnsAndKeys)
{
    struct Case {
        std::vector<std::string> options;
        const char* input;
        const char* out;
    };
    for (const Case& c : {
             Case{{"--fields", "input,code2,status"},
                  "8.8.8.8\n10.0.0.1\n\t=x\n",
                  "8.8.8.8\tUS\tcountry\n10.0.0.1\t\tlocal\n\\t=x\t\tinvalid\n"},
             Case{{"--fields", "code3,first,last,name", "-f", "csv", "--lf"},
                  "2001:db8::2\n=1+1\n",
                  "code3,first,last,name\nDEU,2001:db8::,2001:db8::ffff,Germany\n,,,\n"},
             Case{
                 {"--fields", "input,answer", "-f", "csv", "--lf"}, "=1+1\n", "input,answer\n'=1+1,UNKOWN\n"},
             Case{{"--fields", "answer,code2,first", "-f", "json"},
                  "1.0.0.1\n9.9.9.9\n",
                  "{\"answer\":\"Australia\",\"code2\":\"AU\",\"first\":\"1.0.0.0\"}\n"
                  "{\"answer\":\"UNKOWN\",\"code2\":null,\"first\":null}\n"},
             Case{{"-l", "--all", "--fields", "line,column,input,code2"},
                  "x 8.8.8.8 [2001:db8::1]:80\n\ny 1.0.0.1\n",
                  "1\t3\t8.8.8.8\tUS\n1\t12\t2001:db8::1\tDE\n3\t3\t1.0.0.1\tAU\n"},
             Case{{"-s", "--by", "code"},
                  "8.8.8.8\n8.8.8.9\n2001:db8::1\n10.0.0.1\n",
                  "US\t2\nDE\t1\nLOCAL\t1\n"},
             Case{{"-s", "--by", "both", "-f", "csv", "--lf"},
                  "8.8.8.8\n9.9.9.9\n",
                  "code,answer,count\nUNKOWN,UNKOWN,1\nUS,United States,1\n"},
             // A network counts by its code as an address does; a mixed one by its shares.
             Case{{"-s", "--by", "code"},
                  "8.8.8.0/27\n8.8.8.8\n8.8.8.0/23\n",
                  "US\t2\nMixed: US 50 %, NL 50 %\t1\n"},
             Case{{"-s", "--by", "both"}, "8.8.8.0/27\n8.8.8.8\n", "US\tUnited States\t2\n"},
             Case{{"-l", "--all", "-s", "--by", "code", "-f", "json"},
                  "8.8.8.8 1.0.0.1\n1.0.0.2\n",
                  "{\"code\":\"AU\",\"count\":2}\n{\"code\":\"US\",\"count\":1}\n"},
         }) {
        EXPECT_EQ(Lookup(c.options, c.input).out, c.out) << c.options[0] << ' ' << c.options[1];
    }
}

TEST_F(Lines, NetworksAnswerWithTheCountriesThatCoverThem)
{
    struct Case {
        const char* network;
        const char* answer;
    };
    for (const Case& c : {
             Case{"8.8.8.0/27", "United States"},
             Case{"8.8.8.0/24", "United States"},  // the US range comes first in the file
             Case{"8.8.8.0/23", "Mixed: US 50 %, NL 50 %"},
             Case{"8.8.8.0-8.8.10.255",
                  "Mixed: US 33 %, NL 33 %, UNKOWN 33 %"},  // largest first, then in order
             Case{"8.8.9.0-8.8.10.255", "Mixed: NL 50 %, UNKOWN 50 %"},
             Case{"1.0.0.0/24", "Australia"},
             Case{"1.0.0.0/23", "Mixed: AU 50 %, UNKOWN 50 %"},
             Case{"10.0.0.0/8", "LOCAL"},
             Case{"10.0.0.0/7", "Mixed: LOCAL 50 %, CA 50 %"},
             Case{"9.255.255.255-11.0.0.0", "Mixed: LOCAL >99 %, UNKOWN <1 %, CA <1 %"},
             Case{"12.0.0.0/8", "UNKOWN"},
             Case{"2001:db8::/112", "Germany"},
             Case{"2001:db8::/111", "Mixed: DE 50 %, AT 50 %"},
             Case{"2001:db8::8000-2001:db8::1:7fff", "Mixed: DE 50 %, AT 50 %"},
             Case{"fe80::/10", "LOCAL"},
             Case{"::ffff:8.8.8.0/123", "United States"},
         }) {
        EXPECT_EQ(Lookup({c.network}).out, std::string(c.network) + '\t' + c.answer + '\n');
    }
}

// Random networks around the fixture's edges, in CSV: the parts are in
// order, cover the network exactly, and each answers as its first and last
// address typed alone do.
TEST_F(Lines, NetworkPartsAgreeWithTypedAddressesAtTheirEdges)
{
    std::mt19937 random(11);
    const std::uint32_t edges[] = {0x01000000, 0x010000FF, 0x08080800, 0x08080820, 0x080808FF,
                                   0x080809FF, 0x0A000000, 0x0AFFFFFF, 0x0B000000, 0x0BFFFFFF};
    // Writes a number in host byte order as dotted text, highest byte first; shifts bind tighter
    // than &, so 0x08080820 gives 8.8.8.32.
    const auto dotted = [](std::uint32_t a) {
        return std::to_string(a >> 24) + '.' + std::to_string(a >> 16 & 255) + '.' +
               std::to_string(a >> 8 & 255) + '.' + std::to_string(a & 255);
    };
    for (int round = 0; round < 200; ++round) {
        // Moves the edge by -2 to +2. The arithmetic is unsigned, but wrapping brings the result
        // back into place: 0x08080800 with a remainder of 0 becomes 8.8.7.254.
        const std::uint32_t a = edges[random() % std::size(edges)] + (random() % 5) - 2;
        const std::uint32_t b = edges[random() % std::size(edges)] + (random() % 5) - 2;
        // The two picks come in either order, and a range with its end before its start would be
        // refused, so the smaller one is put first.
        const std::string network = dotted(std::min(a, b)) + '-' + dotted(std::max(a, b));
        const Run run = Lookup({"-f", "csv", "--lf", network});
        std::istringstream rows(run.out);
        std::string row;
        std::getline(rows, row);  // the header
        // The address at which the next part must begin. It has 64 bits because one past the
        // highest IPv4 address does not fit into 32.
        std::uint64_t next = std::min(a, b);
        while (std::getline(rows, row)) {
            std::vector<std::string> cells;
            std::istringstream split(row);
            // Splitting at every comma is enough, as no name in the data contains one. The last
            // column, the status, is never empty, so a full row always yields 8 cells.
            for (std::string cell; std::getline(split, cell, ',');) {
                cells.push_back(cell);
            }
            ASSERT_EQ(cells.size(), 8u) << row;
            // Column 2 is the part's first address. Equality with `next` rules out a gap and an
            // overlap at once, also for parts that no range covers.
            EXPECT_EQ(cells[2], dotted(static_cast<std::uint32_t>(next)))
                << network << ": parts in order, no gap";
            // Column 1 is the part's answer. Typing both ends alone shows that the part neither
            // starts too early nor runs on too long.
            for (const std::string& edge : {cells[2], cells[3]}) {
                EXPECT_EQ(Lookup({edge}).out, edge + '\t' + cells[1] + '\n') << network;
            }
            in_addr last{};
            ::inet_pton(AF_INET, cells[3].c_str(), &last);
            // inet_pton stores network byte order, so the value is turned round before one is
            // added to it.
            next = std::uint64_t{ntohl(last.s_addr)} + 1;
        }
        // Catches parts that stop short or run past the end, which the check at the start of each
        // row cannot see for the last one.
        EXPECT_EQ(next, std::uint64_t{std::max(a, b)} + 1) << network << ": the parts end where it ends";
    }
}

TEST_F(Lines, MalformedNetworksAreRefusedWithAMessage)
{
    // In order: host bits set, a prefix above 32, a prefix that is no number, host bits set in
    // IPv6, an end before its start, and two address families in one range. Each still gets its
    // row, marked invalid, while the message on the error stream repeats the input.
    for (const char* network : {"8.8.8.1/24", "8.8.8.0/33", "8.8.8.0/x", "2001:db8::1/64", "8.8.8.9-8.8.8.1",
                                "8.8.8.0-2001:db8::1"}) {
        const Run run = Lookup({"-f", "csv", "--lf", network});
        EXPECT_EQ(run.status, 1) << network;
        EXPECT_NE(run.out.find(",invalid\n"), std::string::npos) << network << ": " << run.out;
        EXPECT_NE(run.err.find(network), std::string::npos) << run.err;
    }
    EXPECT_NE(Lookup({"8.8.8.1/24"}).err.find("(the network is 8.8.8.0/24)"), std::string::npos);
    EXPECT_EQ(Lookup({"--only", "NL", "8.8.8.0/23", "8.8.8.0/27"}).out,
              "8.8.8.0/23\tMixed: US 50 %, NL 50 %\n")
        << "--only keeps a network any part of which matches";
}

TEST(CidrBlocks, AreTheFewestThatMakeUpTheRange)
{
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> blocks;
    };
    // Each block is as large as the alignment of its start and the rest of the range allow: from
    // ::1 to ::6 that is 1, then 2-3, then 4-5, then 6. The fourth case steps from the lower 64
    // bits into the upper ones, where a carry has to be passed on, and the first covers the whole
    // address space.
    for (const Case& c : {
             Case{"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"::/0"}},
             Case{"2001:db8::5", "2001:db8::5", {"2001:db8::5/128"}},
             Case{"2001:db8::1",
                  "2001:db8::6",
                  {"2001:db8::1/128", "2001:db8::2/127", "2001:db8::4/127", "2001:db8::6/128"}},
             Case{"::ffff:ffff:ffff:ffff", "0:0:0:1::", {"::ffff:ffff:ffff:ffff/128", "0:0:0:1::/128"}},
             Case{"2001:db8::", "2001:db9:ffff:ffff:ffff:ffff:ffff:ffff", {"2001:db8::/31"}},
         }) {
        IpAddress first{};
        IpAddress last{};
        ASSERT_TRUE(ParseIPv6(c.first, &first) && ParseIPv6(c.last, &last)) << c.first;
        std::vector<std::string> blocks;
        for (const auto& [start, prefix] : CidrBlocks({first, last})) {
            blocks.push_back(FormatAddress6(start) + '/' + std::to_string(prefix));
        }
        EXPECT_EQ(blocks, c.blocks) << c.first << " - " << c.last;
    }
    // Seven blocks grow from /32 at .1 to /26 at .64, and seven shrink from /26 at .128 to /32 at
    // .254.
    const auto blocks4 = CidrBlocks(AddressRange::IPv4(0x0A000001u, 0x0A0000FEu));
    ASSERT_EQ(blocks4.size(), 14u) << "10.0.0.1 - 10.0.0.254: /32, /31, /30 ... /25 and down again";
    // IPv4 prefixes are counted out of 32 here, not out of the 128 bits of an IPv6 address.
    EXPECT_EQ(blocks4.front().second, 32u);
    // All of IPv4 is 2^32 addresses, one more than 32 bits can hold, and must still come out as
    // the single block /0.
    EXPECT_EQ(CidrBlocks(AddressRange::IPv4(0, 0xFFFFFFFFu)).front().second, 0u);
}

TEST_F(Lines, NetworksOfACountryAreWhatAnswersIt)
{
    // NL's range is under the US one at first; FR's is LOCAL throughout.
    EXPECT_EQ(Lookup({"--networks-of", "NL,deu"}).out, "8.8.9.0-8.8.9.255\n2001:db8::-2001:db8::ffff\n");
    EXPECT_EQ(Lookup({"--networks-of", "NLD", "--cidr"}).out, "8.8.9.0/24\n");
    EXPECT_EQ(Lookup({"--networks-of", "CA", "--cidr", "-f", "csv", "--lf"}).out,
              "network,code2,code3,name\n11.0.0.0/8,CA,CAN,Canada\n");
    EXPECT_EQ(Lookup({"--networks-of", "AT", "-f", "json"}).out,
              "{\"first\":\"2001:db8::1:0\",\"last\":\"2001:db8::1:ffff\",\"code2\":\"AT\",\"code3\":\"AUT\","
              "\"name\":\"Austria\"}\n");
    const Run none = Lookup({"--networks-of", "FR"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.status, 1) << "no network, as grep finds nothing";
    // The IPv6 set is declared and flushed though US has no IPv6 range, so a rule can name both
    // sets and entries of an earlier load do not linger. US itself is the whole /24, as its line
    // comes before NL's.
    EXPECT_EQ(Lookup({"--networks-of", "US", "-f", "ipset"}).out,
              "create terravox-us-v4 hash:net family inet maxelem 1048576 -exist\nflush terravox-us-v4\n"
              "add terravox-us-v4 8.8.8.0/24 -exist\n"
              "create terravox-us-v6 hash:net family inet6 maxelem 1048576 -exist\nflush terravox-us-v6\n");
}

// The name of the first set an output declares: "create NAME ..." for ipset,
// "flush set inet terravox NAME" for nft.
std::string FirstSetName(const std::string& output)
{
    const bool nft = output.rfind("table", 0) == 0;
    const std::string before = nft ? "flush set inet terravox " : "create ";
    const std::size_t at = output.find(before) + before.size();
    return output.substr(at, output.find_first_of(" \n", at) - at);
}

// 85 codes, the first US: "US,A0,A1,...,H3".
std::string EightyFiveCodes()
{
    std::string codes = "US";
    for (int i = 0; i < 84; ++i) {
        // The tens pick the letter and the units the digit: i = 0 gives A0, i = 10 gives B0 and i
        // = 83 gives I3.
        codes += std::string(",") + static_cast<char>('A' + i / 10) + static_cast<char>('0' + i % 10);
    }
    return codes;
}

TEST_F(Lines, LongSetNamesAreShortenedToWhatTheToolTakesAndStayTheSame)
{
    struct Case {
        const char* format;
        std::string codes;
        std::size_t limit;  // the tool's, without the zero byte
        std::string prefix;
    };
    // Codes are kept whole while they fit beside the hash and the ending: "terravox-de_at_ch_" has
    // 18 characters, 8 for the hash and 3 for "-v4" make 29, and a fourth code would make 32, over
    // the limit of 31.
    for (const Case& c : {Case{"ipset", "DE,AT,CH,FR,IT,NL,BE", 31, "terravox-de_at_ch_"},
                          Case{"ipset", "DEU,AUT,CHE,FRA,ITA,NLD", 31, "terravox-deu_aut_"},
                          Case{"nft", EightyFiveCodes(), 255, "us_a0_a1_a2_"}}) {
        // The inner brackets matter: c.format + " " would add two pointers, while " " + c.codes is
        // already a string.
        SCOPED_TRACE(c.format + (" " + c.codes));
        const std::string name = FirstSetName(Lookup({"--networks-of", c.codes, "-f", c.format}).out);
        EXPECT_LE(name.size(), c.limit) << name;
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name << ": whole codes first";
        // Counted from the end, because the codes in front vary in length: the last 3 characters
        // are the ending, the 8 before them the hash, and the one before that the underscore
        // checked next.
        const std::string hash = name.substr(name.size() - 11, 8);  // before "-v4" or "_v4"
        EXPECT_EQ(name[name.size() - 12], '_') << name;
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        // Firewall rules refer to a set by its name, so the same list must give the same name in
        // every run.
        EXPECT_EQ(FirstSetName(Lookup({"--networks-of", c.codes, "-f", c.format}).out), name) << "stable";
        // Moves the first code to the end, so DE,AT,CH becomes AT,CH,DE: the same countries in
        // another order.
        const std::string reordered =
            c.codes.substr(c.codes.find(',') + 1) + ',' + c.codes.substr(0, c.codes.find(','));
        EXPECT_NE(FirstSetName(Lookup({"--networks-of", reordered, "-f", c.format}).out), name)
            << "another list, another name";
    }
    // One code fewer than the first case above: 9 characters of "terravox-", 17 of codes and 3 of
    // ending make 29, so nothing is cut.
    EXPECT_EQ(FirstSetName(Lookup({"--networks-of", "DE,AT,CH,FR,IT,NL", "-f", "ipset"}).out),
              "terravox-de_at_ch_fr_it_nl-v4")
        << "a name that fits is kept";
}

// Why `tool` cannot be tried here in a network namespace of the test's own
// (unshare -n, as root), where it touches nothing of the machine's rule sets;
// nothing when it can.
std::optional<std::string> CannotRunInANamespace(const ScratchDir& dir, const std::string& tool,
                                                 const std::string& probe)
{
    if (RunShell(dir, "command -v " + tool).status != 0) {
        return tool + " is not installed (tools/deps.sh --tests installs it)";
    }
    // Tries the real combination instead of asking for the user id, since a container may deny
    // namespaces even to root.
    if (const CommandResult tried = RunShell(dir, "unshare -n " + probe); tried.status != 0) {
        return "unshare -n " + probe + " is not permitted here (it needs root): " + tried.err;
    }
    return std::nullopt;
}

// A firewall tool, how to ask whether it may be used, and how it loads an
// output (FILE) and lists the US IPv4 set.
struct FirewallCase : LabeledCase {
    const char* probe;
    std::string longCodes;  // a list whose set name is past the tool's limit
    const char* load;
    const char* list;
    std::uint32_t singles;  // single addresses in the new set, beside 8.8.0.0/16
    const char* entries;    // what the listing says of them
};

// Takes the parameter interface alone, because Lines already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class FirewallSets : public Lines, public ::testing::WithParamInterface<FirewallCase> {};

// What the man page promises: nft -f and ipset restore load the output, and
// load it again over an earlier one, in the real tools. The new US set holds
// 8.8.0.0/16 over the old 8.8.8.0/24 (which an interval set refuses unless it
// was flushed) and single addresses: for ipset 70,000, more than its default
// maxelem. The long list names sets past the tool's limit.
TEST_P(FirewallSets, LoadAndLoadAgainInTheRealTool)
{
    const FirewallCase& c = GetParam();
    const std::string format = c.label;
    if (const std::optional<std::string> refusal = CannotRunInANamespace(dir_, format, c.probe)) {
        GTEST_SKIP() << *refusal;
    }
    std::string big = "134742016;134807551;US;USA;United States\n";  // 8.8.0.0/16
    // Steps of two leave a gap after each address, so no two can be joined into a larger network
    // and the number of set entries is known.
    for (std::uint32_t address = 0x01000000u; address < 0x01000000u + 2 * c.singles; address += 2) {
        big += std::to_string(address) + ';' + std::to_string(address) + ";US;USA;United States\n";
    }
    // This output and the long one must be produced before data_ is changed below, as they are to
    // hold the old ranges.
    const std::string old = dir_.Write("old." + format, Lookup({"--networks-of", "US", "-f", format}).out);
    const std::string many =
        dir_.Write("long." + format, Lookup({"--networks-of", c.longCodes, "-f", format}).out);
    // Every Lookup after this line reads the new ranges, so the next output names the same US sets
    // with other contents.
    data_ = dir_.Write("big.dat", big);
    const std::string now = dir_.Write("new." + format, Lookup({"--networks-of", "US", "-f", format}).out);
    // Makes the shell stop at the first load that fails, so the one exit status checked below
    // stands for all four loads.
    std::string script = "set -e";
    // `now` is loaded over `old` to replace its contents, and `many` over itself to show that
    // loading twice is accepted.
    for (const std::string& file : {old, now, many, many}) {
        std::string load = c.load;
        script += "; " + load.replace(load.find("FILE"), 4, ShellQuoted(file));
    }
    // All loads and the listing share one shell, because a network namespace and its sets vanish
    // when its last process ends.
    const CommandResult run = RunShell(dir_, "unshare -n sh -c " + ShellQuoted(script + "; " + c.list));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("8.8.0.0/16"), std::string::npos) << run.out.substr(0, 2000);
    EXPECT_EQ(run.out.find("8.8.8.0/24"), std::string::npos) << "the old element is gone";
    EXPECT_NE(run.out.find(c.entries), std::string::npos) << run.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Lines, FirewallSets,
                         ::testing::Values(FirewallCase{{"nft"},
                                                        "nft list ruleset",
                                                        EightyFiveCodes(),
                                                        "nft -f FILE",
                                                        "nft list set inet terravox us_v4",
                                                        1000,
                                                        "1.0.7.206"},
                                           FirewallCase{{"ipset"},
                                                        "ipset list",
                                                        "DE,AT,CH,FR,IT,NL,BE",
                                                        "ipset restore < FILE",
                                                        "ipset list terravox-us-v4",
                                                        70000,
                                                        "Number of entries: 70001\n"}),
                         LabelName());

// The nftables set is checked by nft itself where it is installed and may be used.
TEST_F(Lines, NftablesSetIsReadByNft)
{
    const Run run = Lookup({"--networks-of", "NL,DE,AT", "-f", "nft"});
    ASSERT_EQ(run.status, 0);
    // Written before the tool is looked for, though only nft itself reads it; the error text goes
    // to a file next to it.
    const std::string file = dir_.Write("countries.nft", run.out);
    if (std::system("command -v nft >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nft (Debian's nftables) is not installed";
    }
    // With -c nft parses and checks the file without applying it, so the machine's own rules stay
    // as they are.
    const int status = std::system(("nft -c -f " + file + " 2>" + file + ".err").c_str());
    // Skips when nft was refused permission, which says nothing about the file. Any other error
    // falls through and fails below.
    if (WEXITSTATUS(status) != 0 &&
        ReadFileBytes(file + ".err").find("Operation not permitted") != std::string::npos) {
        GTEST_SKIP() << "nft may not be used here: " << ReadFileBytes(file + ".err");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(file + ".err") << run.out;
    // The set name keeps the order of the option, in lower case: NL,DE,AT becomes nl_de_at.
    EXPECT_NE(run.out.find("set nl_de_at_v6"), std::string::npos) << run.out;
}

TEST_F(Lines, NamesAreResolvedOnlyWhenAsked)
{
    // A name is an invalid input by default, so a typing mistake does not cause a DNS query.
    const Run without = Lookup({"-f", "csv", "--lf", "localhost"});
    EXPECT_EQ(without.out,
              "input,answer,first,last,code2,code3,name,status\nlocalhost,UNKOWN,,,,,,invalid\n");
    // Names ending in .invalid are reserved and never registered, so the second one is sure to
    // fail and the mixed result can be checked.
    const Run with = Lookup({"--resolve", "localhost", "no-such-host.invalid"});
    if (with.out.rfind("localhost (", 0) != 0) {
        GTEST_SKIP() << "localhost does not resolve here: " << with.out << with.err;
    }
    // Searched for rather than compared as a whole, since localhost may resolve to ::1 as well and
    // give more lines.
    EXPECT_NE(with.out.find("localhost (127.0.0.1)\tLOCAL\n"), std::string::npos) << with.out;
    EXPECT_NE(with.out.find("no-such-host.invalid\tUNKOWN\n"), std::string::npos) << with.out;
    EXPECT_NE(with.err.find("cannot resolve no-such-host.invalid"), std::string::npos) << with.err;
    // One name that cannot be resolved is enough for status 1, even though the other was answered.
    EXPECT_EQ(with.status, 1);
}

TEST_F(Lines, BadFilterOrLineOptionsAreUsageErrors)
{
    // The first list spells out its type so that the compiler can deduce it for the others. The
    // cases are of three kinds: values that do not parse, such as "US,", values out of range, such
    // as field 0, and options that need or exclude another, such as --by without -s or
    // --networks-of with an address.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--only", "U"},
                                                    {"--only", "US,"},
                                                    {"--except", "EUROPE"},
                                                    {"--found", "country,lost"},
                                                    {"--all", "8.8.8.8"},
                                                    {"--field", "0"},
                                                    {"--max-age", "-1"},
                                                    {"--data", ""},
                                                    {"--data6", ""},
                                                    {"-D", ","},
                                                    {"--info", "--in-lines"},
                                                    {"--field", "1", "--all"},
                                                    {"--fields", "input,where"},
                                                    {"--fields", "line"},
                                                    {"--by", "code"},
                                                    {"-s", "--by", "country"},
                                                    {"--networks-of", "LOCAL"},
                                                    {"--networks-of", "US", "8.8.8.8"},
                                                    {"--networks-of", "US", "-s"},
                                                    {"--cidr"},
                                                    {"-f", "nft", "8.8.8.8"}}) {
        // Lookup already passes valid data files, so a failure comes from the options under test.
        // Status 2 sets a wrong command line apart from 1, which the tests above use for bad input
        // or no match.
        const Run run = Lookup(options);
        EXPECT_EQ(run.status, 2) << options[0] << ' ' << options[1];
        EXPECT_NE(run.err, "") << options[0];
        EXPECT_EQ(run.err.find("308"), std::string::npos) << "a range a user can read: " << run.err;
    }
}

}  // namespace
