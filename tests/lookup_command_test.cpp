/*
 * Checks the lookup command at two levels. LookupCommand and LookupAs call RunLookupCommand inside
 * the test process with string streams and compare answers, messages and exit status;
 * LookupProgram and CompiledIndex start the built program through a shell, for what needs a real
 * process: closed output, environment, memory limits, the index cache on disk. The fixtures write
 * their database to a scratch folder as data.dat, so that data6.dat and asn.dat are found when a
 * test puts them beside it. Expected texts are mostly compared byte for byte, the spelling UNKOWN
 * included.
 */
#include "cli/lookup_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/data_paths.h"
#include "database/base/address_text.h"
#include "database/compiled_index_cache.h"
#include "database/database.h"
#include "database/indexed_database.h"
#include "database/integrity.h"
#include "test_support.h"

namespace {

const char kData[] =
    "# Fixture database\n"
    "# Source date: today\n"
    "16777216;16777471;AU;AUS;Australia\n"                // 1.0.0.0 - 1.0.0.255
    "134744064;134744319;US;USA;United States\n"          // 8.8.8.0 - 8.8.8.255
    "134744072;134744072;XX;XXX;Shadowed\n"               // 8.8.8.8, loses to the line before
    "33554432;33554687;CQ;CQQ;Comma, \"Quoted\" Land\n";  // 2.0.0.0 - 2.0.0.255

struct LookupResult {
    int status;
    std::string out;
    std::string err;
    std::string stdoutText;  // what the loader wrote to the real standard output
};

class LookupCommand : public ::testing::Test {
protected:
    // Declared before data_, whose initializer writes into this folder: members are initialized in
    // the order of their declaration.
    ScratchDir dir_;
    // Path passed as --data by Run at the time of the call, so a test may point it at another file
    // between two runs.
    std::string data_ = dir_.Write("data.dat", kData);

    // Runs the command once in this process. The path in data_ goes before the test's own
    // arguments; with withData false the test names a database itself, or leaves it to the
    // environment. argv holds pointers into arguments and data_, so both must stay unchanged until
    // the command returns. Standard output is captured separately from the stream given for
    // answers, which shows text that was written past that stream.
    LookupResult Run(std::vector<std::string> arguments, const std::string& input = "", bool withData = true)
    {
        std::vector<const char*> argv = {"terravox-lookup"};
        if (withData) {
            argv.insert(argv.end(), {"--data", data_.c_str()});
        }
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        ::testing::internal::CaptureStdout();
        const int status = RunLookupCommand(static_cast<int>(argv.size()), argv.data(), in, out, err);
        return {status, out.str(), err.str(), ::testing::internal::GetCapturedStdout()};
    }
};

TEST_F(LookupCommand, AnswersEachArgumentOnALineInOrder)
{
    const LookupResult r = Run({"8.8.8.8", "1.0.0.9", "127.0.0.1"});
    EXPECT_EQ(r.out, "8.8.8.8\tUnited States\n1.0.0.9\tAustralia\n127.0.0.1\tLOCAL\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A program that ends right after the run takes the database it opened,
// whatever the way out; none when it did not open.
TEST_F(LookupCommand, DatabaseIsHandedToAProgramThatEndsAfterTheRun)
{
    for (const bool opens : {true, false}) {
        const std::string data = opens ? data_ : (dir_.path() / "none.dat").string();
        // The second address cannot be read, so even the run that opens the database ends with
        // status 1. The handover must therefore not depend on a status of 0.
        const char* argv[] = {"terravox-lookup", "--data", data.c_str(), "8.8.8.8", "300.1.1.1"};
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        std::unique_ptr<IndexedDatabase> kept;
        // The count 5 covers the program name, --data with its path, and the two addresses. The
        // last argument receives the database; without it, as in Run, nothing is handed over.
        const int status = RunLookupCommand(5, argv, in, out, err, &kept);
        EXPECT_EQ(status, opens ? 1 : 3) << err.str();
        ASSERT_EQ(kept != nullptr, opens);
        if (opens) {
            EXPECT_EQ(out.str(), "8.8.8.8\tUnited States\n300.1.1.1\tUNKOWN\n");
            EXPECT_STREQ(kept->Find("1.0.0.1")->name, "Australia") << "it still answers";
        }
    }
}

TEST_F(LookupCommand, ExitStatusSaysWhetherSomeInputHadNoCountry)
{
    EXPECT_EQ(Run({"8.8.8.8", "9.9.9.9"}).status, 1);
    EXPECT_EQ(Run({"hello"}).status, 1);
    EXPECT_EQ(Run({}, "8.8.8.8\n10.1.1.1\n").status, 0);
    EXPECT_EQ(Run({}, "").status, 0) << "no input, nothing without a country";
}

TEST_F(LookupCommand, ReadsStandardInputLineByLine)
{
    // Exactly 1 MiB, the longest line that is still echoed whole; OverlongLinesAreCutAndSaid
    // covers longer ones.
    const std::string huge(1 << 20, '7');
    const std::string binary(
        "\x01\xff\x7f"
        "8.8.8.8",
        10);
    const std::string zero("1.0.0.7\0tail", 12);  // answered up to the zero byte, echoed whole
    // Covers one after another: a CR LF line end, whose CR is not echoed; an empty line, which
    // gives an empty input and an empty answer; the long, binary and zero-byte lines; and a last
    // line with no line end, where a leading space and a port are echoed but do not disturb the
    // reading of the address.
    const LookupResult r = Run({}, "1.0.0.1\r\n\n" + huge + "\n" + binary + "\n" + zero + "\n 8.8.8.8:53");
    EXPECT_EQ(r.out, "1.0.0.1\tAustralia\n\t\n" + huge + "\tUNKOWN\n" + binary + "\tUNKOWN\n" + zero +
                         "\tAustralia\n 8.8.8.8:53\tUnited States\n");
    EXPECT_EQ(r.status, 1) << "the empty line got no country";
}

// A line feed inside an argument becomes the two characters \n, so one input stays one output
// line; the address before it is the one answered. Backslashes are doubled, which lets a reader
// tell an escaped tab from a typed backslash and t.
TEST_F(LookupCommand, TsvEscapesWhatWouldBreakItsLines)
{
    const LookupResult r = Run({"8.8.8.8\n1.0.0.1", "a\tb\\c\rd"});
    EXPECT_EQ(r.out, "8.8.8.8\\n1.0.0.1\tUnited States\na\\tb\\\\c\\rd\tUNKOWN\n");
}

// A field with a comma or a quote is put in quotes and its own quotes are doubled: a,"b" becomes
// "a,""b""". Lines end in CR LF unless --lf is given. Where no range answers, the five range
// fields stay empty but keep their commas, so the status remains the eighth column.
TEST_F(LookupCommand, CsvQuotesFieldsAsRfc4180AndAddsTheRangeAndStatus)
{
    const LookupResult r = Run({"--format", "csv", "2.0.0.1", "a,\"b\"", "9.9.9.9", "10.0.0.1"});
    EXPECT_EQ(r.out,
              "input,answer,first,last,code2,code3,name,status\r\n"
              "2.0.0.1,\"Comma, \"\"Quoted\"\" Land\",2.0.0.0,2.0.0.255,CQ,CQQ,\"Comma, \"\"Quoted\"\" "
              "Land\",country\r\n"
              "\"a,\"\"b\"\"\",UNKOWN,,,,,,invalid\r\n"
              "9.9.9.9,UNKOWN,,,,,,not-found\r\n"
              "10.0.0.1,LOCAL,,,,,,local\r\n");
    EXPECT_EQ(Run({"-f", "csv", "--lf", "9.9.9.9"}).out,
              "input,answer,first,last,code2,code3,name,status\n9.9.9.9,UNKOWN,,,,,,not-found\n");
}

// Inputs come from logs that others write into: in CSV, one a spreadsheet
// would run as a formula is echoed with a ' before it, unless --raw-csv.
TEST_F(LookupCommand, CsvEchoesNoFormula)
{
    struct Case {
        const char* input;
        const char* echoed;
    };
    // The formula with quotes in it needs both treatments: first the ' in front, then the CSV
    // quoting around the whole. The last two inputs must pass unchanged: a digit in front starts
    // no formula, and an = further in does no harm.
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+8.8.8.8", "'+8.8.8.8"},
        {"-1+1", "'-1+1"},
        {"@SUM(1)", "'@SUM(1)"},
        {"\t=1", "'\t=1"},
        {"8.8.8.8", "8.8.8.8"},
        {"a=1", "a=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The input is passed with -a because one such as -1+1 would otherwise be taken for an
        // option.
        const std::string out = Run({"-f", "csv", "--lf", "-a", c.input}).out;
        // Skips the heading line and compares the first field together with the comma after it, so
        // an echo that merely begins with the expected text does not pass.
        EXPECT_EQ(out.substr(out.find('\n') + 1, std::strlen(c.echoed) + 1), c.echoed + std::string(","));
        const std::string raw = Run({"-f", "csv", "--lf", "--raw-csv", "-a", c.input}).out;
        // The input that starts with = holds quotes, so even its raw form is quoted and starts
        // with "=; the others start with the input itself. rfind at position 0 is a test for a
        // prefix.
        EXPECT_EQ(raw.substr(raw.find('\n') + 1).rfind(c.input[0] == '=' ? "\"=" : c.input, 0), 0u) << raw;
    }
    EXPECT_EQ(Run({"-a", "=1"}).out, "=1\tUNKOWN\n") << "TSV and JSON echo as before";
}

TEST_F(LookupCommand, JsonLinesAreValidObjectsWhateverTheInput)
{
    // Holds what JSON must escape, a quote, a backslash, a tab and a control byte, and ends in a
    // byte that is not valid UTF-8.
    const std::string awkward = "quote\" backslash\\ tab\t bell\x07 bad\xff";
    const LookupResult r = Run({"--format", "json"}, "8.8.8.8\n" + awkward + "\n");
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto first = nlohmann::json::parse(line);
    EXPECT_EQ(first["input"], "8.8.8.8");
    EXPECT_EQ(first["answer"], "United States");
    EXPECT_EQ(first["range"]["first"], "8.8.8.0");
    EXPECT_EQ(first["range"]["last"], "8.8.8.255");
    EXPECT_EQ(first["range"]["code2"], "US");
    EXPECT_EQ(first["range"]["code3"], "USA");
    EXPECT_EQ(first["status"], "country");
    ASSERT_TRUE(std::getline(lines, line));
    const auto second = nlohmann::json::parse(line);
    EXPECT_EQ(second["answer"], "UNKOWN");
    EXPECT_EQ(second["status"], "invalid");
    EXPECT_TRUE(second["range"].is_null());
    // The first 28 bytes reach through the bell character and must come back unchanged from
    // parsing. The invalid byte at the end is left out, since JSON text cannot carry it as it is.
    EXPECT_EQ(second["input"].get<std::string>().substr(0, 28), awkward.substr(0, 28));
    EXPECT_FALSE(std::getline(lines, line));
}

// The JSON writer escapes as the JSON library does, invalid UTF-8 replaced,
// byte for byte, whatever the input holds.
TEST_F(LookupCommand, JsonIsWrittenAsTheJsonLibraryWritesIt)
{
    // A fixed seed, and mt19937 is defined to give the same numbers on each platform, so a failure
    // can be repeated.
    std::mt19937 random(31);
    std::string input;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int length = static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            // Gives a byte from 1 to 255, so zero bytes do not occur here. A line feed is replaced
            // because it would split the line in two and shift the expected answers.
            const char c = static_cast<char>(1 + random() % 255);
            line += c == '\n' ? 'n' : c;
        }
        // A CR at the end would be taken as part of a CR LF line end and not echoed, so it is
        // replaced; one inside the line stays.
        if (!line.empty() && line.back() == '\r') {
            line.back() = 'r';
        }
        // ordered_json keeps its keys in the order they are given, which a comparison of bytes
        // needs; the plain json type would sort them by name. An empty line is invalid too, but
        // its answer is an empty text.
        nlohmann::ordered_json object = {{"input", line},
                                         {"answer", line.empty() ? "" : "UNKOWN"},
                                         {"status", "invalid"},
                                         {"range", nullptr}};
        if (i % 10 == 0) {
            line = "8.8.8." + std::to_string(random() % 256);
            object = {{"input", line},
                      {"answer", "United States"},
                      {"status", "country"},
                      {"range",
                       {{"first", "8.8.8.0"},
                        {"last", "8.8.8.255"},
                        {"code2", "US"},
                        {"code3", "USA"},
                        {"name", "United States"}}}};
        }
        input += line + '\n';
        // The -1 asks for compact output on one line and the false leaves valid non-ASCII
        // characters unescaped. The replace handler puts the Unicode replacement character where
        // bytes are invalid; the default handler would throw.
        expected += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    }
    EXPECT_EQ(Run({"--format", "json"}, input).out, expected);
}

// TSV and CSV escape exactly the bytes they must, wherever in a long or short
// input they stand.
TEST_F(LookupCommand, EscapesSpecialBytesAnywhereInTheInput)
{
    std::mt19937 random(7);
    // Holds the special bytes of both formats and no digit, so no line made from it can be an
    // address and the expected answer is known without a lookup.
    const std::string alphabet = "ab.x,\"\t\\\r";
    std::string input;
    std::string tsv;
    std::string csv = "input,answer,first,last,code2,code3,name,status\n";
    for (int i = 0; i < 2000; ++i) {
        std::string line;
        // Up to 23 characters, so that special bytes fall near the start, in the middle and near
        // the end of inputs of different lengths, the empty one among them.
        for (int length = static_cast<int>(random() % 24), k = 0; k < length; ++k) {
            line += alphabet[random() % alphabet.size()];
        }
        if (!line.empty() && line.back() == '\r') {
            line.back() = 'r';
        }
        input += line + '\n';
        std::string escaped;
        for (const char c : line) {
            // TSV escapes the tab, the CR and the backslash here; quotes and commas pass as they
            // are.
            escaped += c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\\' ? "\\\\" : std::string(1, c);
        }
        const char* answer = line.empty() ? "" : "UNKOWN";
        tsv += escaped + '\t' + answer + '\n';
        // A leading tab or CR, as a formula's first byte, gets a ' before it.
        const std::string echoed = !line.empty() && (line[0] == '\t' || line[0] == '\r') ? "'" + line : line;
        std::string field = echoed;
        // A comma, a quote or a CR forces quotes, while a tab does not. The check runs on the text
        // after the ' was added: a line of CR, a, b becomes 'CR a b and is then quoted because of
        // the CR, with the ' inside the quotes.
        if (echoed.find_first_of(",\"\r") != std::string::npos) {
            field = "\"";
            for (const char c : echoed) {
                field += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            field += '"';
        }
        // The six commas after the answer enclose the five empty range fields and lead to the
        // status.
        csv += field + ',' + answer + ",,,,,," + "invalid\n";
    }
    EXPECT_EQ(Run({}, input).out, tsv);
    EXPECT_EQ(Run({"-f", "csv", "--lf"}, input).out, csv);
}

TEST_F(LookupCommand, SummaryCountsAnswersLargestFirst)
{
    const LookupResult r = Run({"--summary"}, "1.0.0.1\n8.8.8.8\n1.0.0.2\nx\n1.0.0.3\n8.8.8.9\n");
    EXPECT_EQ(r.out, "Australia\t3\nUnited States\t2\nUNKOWN\t1\n");
    // The order is that of the bytes: UNKOWN stands before United States because a capital N sorts
    // before a small n.
    EXPECT_EQ(Run({"--summary"}, "9.9.9.9\n8.8.8.8\n1.0.0.1\n").out,
              "Australia\t1\nUNKOWN\t1\nUnited States\t1\n")
        << "equal counts in the order of their texts, not of their first answer";
    // A summary in CSV has its own heading and, like the answers, ends its lines in CR LF. It
    // counts arguments as it counts lines of standard input.
    EXPECT_EQ(Run({"--summary", "--format", "csv", "1.0.0.1"}).out, "answer,count\r\nAustralia,1\r\n");
}

// The count of 4 includes the shadowed record, which is loaded although it can answer nothing. The
// comment lines at the top of the data are printed as they stand, and a file without seal lines is
// reported as having no checksum, with status 0.
TEST_F(LookupCommand, InfoGivesRecordsHeaderAndLoadTime)
{
    const LookupResult r = Run({"--info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("records: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# Fixture database\n# Source date: today\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("load time: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("integrity: no checksum (written by hand)\n"), std::string::npos) << r.out;
}

TEST_F(LookupCommand, InfoSaysWhetherTheFileIsAsItWasWritten)
{
    const std::string body = "16777216;16777471;AU;AUS;Australia\n134744064;134744319;US;USA;United States\n";
    // SealLines makes its lines from the body alone. They stand in the header before the ranges,
    // after a comment that the seal does not cover, and later runs put the same seal before
    // another body.
    data_ = dir_.Write("sealed.dat", "# made by the converter\n" + SealLines(body) + body);
    const LookupResult intact = Run({"--info"});
    EXPECT_NE(intact.out.find("integrity: intact\n"), std::string::npos);
    EXPECT_EQ(intact.out.find("# Checkpoints:"), std::string::npos) << "printed as before they were written";
    EXPECT_EQ(intact.status, 0);
    // The first line takes 35 bytes, so 50 bytes keep it whole and leave 15 bytes of the second
    // with no line end. That piece still counts as a range line: both numbers in the message are
    // 2, so the number of lines alone does not reveal the cut.
    data_ = dir_.Write("sealed.dat", "# made by the converter\n" + SealLines(body) + body.substr(0, 50));
    const LookupResult cut = Run({"--info"});
    EXPECT_NE(cut.out.find("integrity: cut short (2 range lines, 2 written)\n"), std::string::npos)
        << cut.out;
    EXPECT_EQ(cut.status, 7) << "scripts read the outcome from the status";
    // Has as many lines as were sealed but other content, so it must be reported as changed, with
    // status 5, and not as cut short, with status 7.
    data_ = dir_.Write("sealed.dat", "# made by the converter\n" + SealLines(body) + body.substr(36) +
                                         "16777216;16777471;AU;AUS;Mine\n");
    const LookupResult changed = Run({"--info"});
    EXPECT_NE(changed.out.find("integrity: changed since it was written (2 range lines, 2 written)\n"),
              std::string::npos)
        << changed.out;
    EXPECT_EQ(changed.status, 5);
}

// A database whose source is old is said on standard error, at most once a
// day for each database, and the answers are as ever; --max-age or
// TERRAVOX_MAX_AGE set the limit, 0 none.
TEST_F(LookupCommand, OldSourceIsSaidOnceADay)
{
    // The old date goes in front of kData, which has a source date line of its own; the message
    // expected below shows that the first of the two is used.
    data_ = dir_.Write("old.dat", "# Source date: 2020-01 (from the file name)\n" + std::string(kData));
    const LookupResult old = Run({"1.0.0.1", "8.8.8.8"});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(old.out, "1.0.0.1\tAustralia\n8.8.8.8\tUnited States\n");
    // One note for the run, not one for each of the two addresses.
    EXPECT_EQ(std::count(old.err.begin(), old.err.end(), '\n'), 1) << old.err;
    EXPECT_NE(old.err.find("days old (source date 2020-01 (from the file name)); "), std::string::npos)
        << old.err;
    EXPECT_NE(old.err.find("terravox-make-data --from "), std::string::npos) << "what gives fresher data";
    EXPECT_EQ(Run({"1.0.0.1"}).err, "") << "said once a day";
    const Result<std::filesystem::path> cache = UserCacheFolder();
    ASSERT_TRUE(cache) << "the note is said once a day where there is a cache folder";
    // The command remembers the day's note in a stamp file of the cache folder, with a name worked
    // out from the path of the database. Its modification time tells when the note was last given.
    const std::filesystem::path stamp = AgeNoteStamp(*cache, data_);
    // Moving the stamp back by 25 hours stands in for waiting: it passes the limit of one day with
    // an hour to spare.
    std::filesystem::last_write_time(stamp, std::filesystem::last_write_time(stamp) - std::chrono::hours(25));
    EXPECT_NE(Run({"1.0.0.1"}).err, "") << "a day later";
    // A stamp that is a link is neither followed nor emptied.
    const std::string victim = dir_.Write("victim", "precious");
    std::filesystem::remove(stamp);
    // The stamp's place is now a link to a file with content. The note must still be given, and
    // opening the link for writing would have emptied that file.
    std::filesystem::create_symlink(victim, stamp);
    EXPECT_NE(Run({"1.0.0.1"}).err, "");
    EXPECT_EQ(ReadFileBytes(victim), "precious");

    // 0 switches the note off, and 100000 days is far more than the age of the data. Each limit
    // gets a database name of its own, so a stamp left by an earlier database cannot be the reason
    // for the silence.
    for (const char* limit : {"0", "100000"}) {
        data_ =
            dir_.Write(std::string("old-") + limit + ".dat", "# Source date: 2020-01\n" + std::string(kData));
        EXPECT_EQ(Run({"--max-age", limit, "1.0.0.1"}).err, "");
        ::setenv("TERRAVOX_MAX_AGE", limit, 1);
        EXPECT_EQ(Run({"1.0.0.1"}).err, "");
        // A limit of one day brings the note back although the environment still holds the high
        // one. It also shows that the silent runs before it left no stamp, which would have kept
        // this run quiet too.
        EXPECT_NE(Run({"--max-age", "1", "1.0.0.1"}).err, "") << "the option before the environment";
        ::unsetenv("TERRAVOX_MAX_AGE");
    }
    // --info gives the age whether or not the note was already said today.
    EXPECT_NE(Run({"--info"}).out.find("\nsource age: "), std::string::npos);

    // The system clock counts from the Unix epoch in UTC, so rounding down to days gives today's
    // date in UTC. A source dated today must cause no note.
    const std::chrono::year_month_day now{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02u-%02u", static_cast<int>(now.year()),
                  static_cast<unsigned>(now.month()), static_cast<unsigned>(now.day()));
    data_ = dir_.Write("new.dat", "# Source date: " + std::string(today) + "\n" + std::string(kData));
    EXPECT_EQ(Run({"1.0.0.1"}).err, "");
}

TEST_F(LookupCommand, UsageErrorsGiveOneLineAndStatusTwo)
{
    // The first list names its type and the others take it over: a braced list alone gives the
    // loop nothing to work out a type from. Covered are an unknown option, a format that is no
    // name, including a bare number, options that exclude one another, an option without its value
    // and a wrong value for --by.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"},
                                                      {"--format", "xml", "1.1.1.1"},
                                                      {"--format", "1", "1.1.1.1"},
                                                      {"--info", "--summary"},
                                                      {"--data"},
                                                      {"--info", "8.8.8.8"},
                                                      {"--info", "--format", "json"},
                                                      {"-s", "--by", "as"}}) {
        const LookupResult r = Run(arguments);
        EXPECT_EQ(r.status, 2) << arguments.front();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Each message starts with the program's name, so its source is clear in the output of a
        // longer script.
        EXPECT_EQ(r.err.rfind("terravox-lookup: ", 0), 0u) << r.err;
    }
}

TEST_F(LookupCommand, HelpAndVersion)
{
    EXPECT_EQ(Run({"--version"}).out, "terravox-lookup 1.0.0.0\n");
    const LookupResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--format"), std::string::npos);
}

TEST_F(LookupCommand, DatabaseThatDoesNotLoadGivesStatusThree)
{
    const std::string none = (dir_.path() / "none.dat").string();
    // withData is false because the test passes its own --data; Run would otherwise put a second
    // one before it.
    const LookupResult missing = Run({"--data", none, "8.8.8.8"}, "", false);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.stdoutText, "") << "the loader's message stays off the answers";
    EXPECT_EQ(missing.out, "");
    // The reason is the loader's own text. The loader ends it with a space and a line feed on
    // standard output; here it is trimmed and joined to the command's message, so the whole stays
    // on one line.
    EXPECT_EQ(missing.err, "terravox-lookup: the database " + none +
                               " did not load: GetFileSize: Error getting log file size\n");
    // A file that can be read but holds no range is refused as well; otherwise each address would
    // quietly be answered as unknown.
    const LookupResult comments =
        Run({"--data", dir_.Write("comments.dat", "# nothing\n"), "8.8.8.8"}, "", false);
    EXPECT_EQ(comments.status, 3);
    EXPECT_NE(comments.err.find("did not load: it holds no ranges"), std::string::npos) << comments.err;
}

// The command, the window's lookup and the index must agree on every address.
TEST_F(LookupCommand, AgreesWithTheWindowsLookup)
{
    std::mt19937 random(99);
    std::string data;
    for (int i = 0; i < 300; ++i) {
        std::uint32_t low = static_cast<std::uint32_t>(random());
        // The sum is taken modulo 2^32, so a low near the top of the address space can get a high
        // below it: 4294967290 + 10 gives 4. Such a record is left in on purpose as part of the
        // comparison.
        std::uint32_t high = low + static_cast<std::uint32_t>(random() % 50'000'000);
        // Swapping every 17th pair normally gives a low above its high, a range that holds no
        // address and must not be matched by either lookup.
        if (i % 17 == 0) {
            std::swap(low, high);
        }
        data +=
            std::to_string(low) + ';' + std::to_string(high) + ";AA;AAA;Range " + std::to_string(i) + '\n';
    }
    data_ = dir_.Write("overlapping.dat", data);
    ASSERT_EQ(LoadDatabase(data_.c_str()), 300);

    std::string input;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t a = static_cast<std::uint32_t>(random());
        // Takes the four bytes from the highest down: 16909060 is 0x01020304 and becomes 1.2.3.4.
        const std::string address = std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' +
                                    std::to_string((a >> 8) & 255) + '.' + std::to_string(a & 255);
        input += address + '\n';
        expected += address + '\t' + LookupCountry(address.c_str()) + '\n';
    }
    // Gives back the list that the expected answers came from. The run below loads the file named
    // by --data for itself, so its answers come from there.
    FreeRangeList(&gDatabase);
    EXPECT_EQ(Run({}, input).out, expected);
}

// Two ranges that each cover a whole /32. The first line is 73 bytes long with its line end, a
// number that InfoJudgesData6AsData relies on to take the two lines apart.
const char kData6[] =
    "2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;US;USA;United States\n"
    "2a00:1450::;2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff;IE;IRL;Ireland\n";

TEST_F(LookupCommand, AnswersIPv6BesideIPv4InEveryFormat)
{
    dir_.Write("data6.dat", kData6);  // found beside data.dat
    const LookupResult tsv = Run({"8.8.8.8", "2001:4860:4860::8888", "[2a00:1450::1]", "::ffff:8.8.8.8",
                                  "fe80::1%eth0", "2001:db8::1"});
    EXPECT_EQ(tsv.out,
              "8.8.8.8\tUnited States\n2001:4860:4860::8888\tUnited States\n[2a00:1450::1]\tIreland\n"
              "::ffff:8.8.8.8\tUnited States\nfe80::1%eth0\tLOCAL\n2001:db8::1\tUNKOWN\n");
    EXPECT_EQ(tsv.status, 1) << "an IPv6 address without a country counts as no country";

    EXPECT_EQ(Run({"--format", "csv", "2a00:1450::1"}).out,
              "input,answer,first,last,code2,code3,name,status\r\n"
              "2a00:1450::1,Ireland,2a00:1450::,2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff,IE,IRL,Ireland,"
              "country\r\n");
    const auto json = nlohmann::json::parse(Run({"--format", "json", "2001:4860::1"}).out);
    EXPECT_EQ(json["range"]["first"], "2001:4860::");
    EXPECT_EQ(json["range"]["code3"], "USA");
    // Answers of both families are counted together by country: United States gets one from IPv6
    // and one from IPv4.
    EXPECT_EQ(Run({"--summary"}, "2001:4860::1\n8.8.8.8\n2a00:1450::1\n").out,
              "United States\t2\nIreland\t1\n");
}

TEST_F(LookupCommand, IPv6DatabaseOnTheCommandLineMustLoad)
{
    // The name is not data6.dat, so the file is used only because --data6 names it.
    const std::string data6 = dir_.Write("other6.dat", kData6);
    EXPECT_EQ(Run({"--data6", data6, "2a00:1450::1"}).out, "2a00:1450::1\tIreland\n");
    const LookupResult missing = Run({"--data6", (dir_.path() / "none6.dat").string(), "8.8.8.8"});
    // A database that was asked for by name must load, even though the one address here is IPv4
    // and could be answered without it. Nothing is answered before the failure.
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("the IPv6 database"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    const LookupResult without = Run({"2001:4860::1", "2001:4860::2", "::ffff:9.9.9.9"});
    EXPECT_EQ(without.out, "2001:4860::1\tUNKOWN\n2001:4860::2\tUNKOWN\n::ffff:9.9.9.9\tUNKOWN\n")
        << "no data6.dat beside data.dat: IPv6 answers UNKOWN";
    // The first and the last place of the text are the same when it occurs once. They would also
    // be equal if it were absent, which is why the message is looked for again in the next check.
    EXPECT_EQ(without.err.find("there is no IPv6 database"), without.err.rfind("there is no IPv6 database"))
        << "said once: " << without.err;
    EXPECT_NE(without.err.find("status no-ipv6-data"), std::string::npos) << without.err;
    EXPECT_EQ(Run({"-f", "csv", "--lf", "2001:4860::1", "::ffff:9.9.9.9"}).out,
              "input,answer,first,last,code2,code3,name,status\n2001:4860::1,UNKOWN,,,,,,no-ipv6-data\n"
              "::ffff:9.9.9.9,UNKOWN,,,,,,not-found\n")
        << "an IPv4-mapped address answers from the IPv4 database";
}

// Both files name their source kind in the header. data.dat stays at tor while data6.dat is tor in
// the first pass and dbip in the second, so the note must be absent once and present once.
TEST_F(LookupCommand, Data6OfAnotherSourceIsSaid)
{
    const std::string data =
        dir_.Write("mixed/data.dat", "# Source kind: tor\n16777216;16777471;AU;AUS;Australia\n");
    for (const char* kind : {"tor", "dbip"}) {
        dir_.Write("mixed/data6.dat",
                   std::string("# Source kind: ") + kind + "\n2001:db8::;2001:db8::ff;DE;DEU;Germany\n");
        const bool other = std::string(kind) == "dbip";
        const LookupResult run = Run({"--data", data, "1.0.0.1"}, "", false);
        EXPECT_EQ(run.err.find("is of another source than") != std::string::npos, other) << kind << run.err;
        // Runs the same command again. The first run may have left a compiled index, and the note
        // must not disappear or change when the headers come from there.
        EXPECT_EQ(Run({"--data", data, "1.0.0.1"}, "", false).err, run.err)
            << "the same from the headers the compiled index keeps";
        const LookupResult info = Run({"--data", data, "--info"}, "", false);
        EXPECT_EQ(info.out.find("IPv6 source: ") != std::string::npos, other) << kind << info.out;
    }
}

// The status says how the text was read and why an address has no country;
// the answer stays the window's.
TEST_F(LookupCommand, StatusSaysHowTheTextWasReadAndWhyNothingAnswers)
{
    dir_.Write("data6.dat", kData6);
    struct Case {
        const char* input;
        const char* answer;
        const char* status;
    };
    for (const Case& c : {
             Case{"010.8.8.8", "LOCAL", "local-leading-zeros"},
             Case{"8.8.8.08", "United States", "country-leading-zeros"},
             Case{"09.9.9.9", "UNKOWN", "not-found-leading-zeros"},
             Case{"8.8.8.8junk", "United States", "country-trailing-text"},
             Case{"1.0.0.1.5", "Australia", "country-trailing-text"},
             Case{"8.8.8.8 1.0.0.1", "United States", "country-trailing-text"},
             Case{" 8.8.8.8 ", "United States", "country"},
             Case{"10.1.1.1x", "LOCAL", "local-trailing-text"},
             Case{"9.9.9.9 x", "UNKOWN", "not-found-trailing-text"},
             Case{"9.9.9.9", "UNKOWN", "not-found"},
             Case{"172.16.0.1", "UNKOWN", "reserved"},
             Case{"192.168.1.1", "UNKOWN", "reserved"},
             Case{"100.64.0.1", "UNKOWN", "reserved"},
             Case{"169.254.1.1", "UNKOWN", "reserved"},
             Case{"255.255.255.255", "UNKOWN", "reserved"},
             Case{"ff02::1", "UNKOWN", "reserved"},
             Case{"2001:db8:1::1", "UNKOWN", "reserved"},
             Case{"fe80::1", "LOCAL", "local"},
             Case{"2c0f::1", "UNKOWN", "not-found"},
         }) {
        // --fields reduces each line to the two columns compared here and the heading follows it.
        const LookupResult r = Run({"-f", "csv", "--lf", "--fields", "answer,status", c.input});
        EXPECT_EQ(r.out, std::string("answer,status\n") + c.answer + "," + c.status + "\n") << c.input;
    }
}

// What an input or a database holds reaches the terminal escaped.
TEST_F(LookupCommand, EchoesAreEscaped)
{
    // The slash makes this a network, and what follows it is no prefix length, so the input is
    // quoted in a message. The escape byte and the bell must appear there as the visible text \x1b
    // and \x07, since a terminal would act on the bytes themselves.
    const LookupResult network = Run({}, "1.2.3.4/\x1b]0;PWNED\x07\x1b[2J\n");
    EXPECT_NE(network.err.find("1.2.3.4/\\x1b]0;PWNED\\x07\\x1b[2J: "), std::string::npos) << network.err;
    // The same for text from the database: the source date is quoted in the note about its age.
    data_ = dir_.Write("old.dat", "# Source date: 2020-01 \x1b[2J\n" + std::string(kData));
    const LookupResult old = Run({"1.0.0.1"});
    EXPECT_NE(old.err.find("(source date 2020-01 \\x1b[2J)"), std::string::npos) << old.err;
    for (const LookupResult& r : {network, old}) {
        // Looks for the raw bytes in both messages, so a second, unescaped copy beside the escaped
        // one would be found.
        EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    }
}

// A line of unbounded length (garbage with no line end) does not fill the
// memory: it is cut, said once, and the lines after it are answered.
TEST_F(LookupCommand, OverlongLinesAreCutAndSaid)
{
    const std::string input = std::string(3 << 20, 'x') + "\n8.8.8.8\n";
    const std::string file = dir_.Write("long.txt", input);
    // The same 3 MiB line comes once through standard input and once from a file read with two
    // threads. Both ways must keep the first 1 MiB, drop the other 2, count the line once and find
    // the next line in its right place.
    for (const LookupResult& r : {Run({}, input), Run({"--threads", "2", "-F", file})}) {
        EXPECT_EQ(r.out, std::string(1 << 20, 'x') + "\tUNKOWN\n8.8.8.8\tUnited States\n");
        EXPECT_EQ(r.err,
                  "terravox-lookup: 1 line(s) longer than 1 MiB were read as their first MiB, the rest of "
                  "each dropped\n");
    }
}

// --found names the statuses that count as found for the exit status; it does not change the
// answers. Without it a reserved address counts as not found. The last two checks show that the
// relation runs one way: not-found covers reserved, but reserved does not cover not-found.
TEST_F(LookupCommand, ReservedAddressesCountAsFoundWhenAsked)
{
    EXPECT_EQ(Run({"192.168.1.1"}).status, 1);
    EXPECT_EQ(Run({"--found", "country,local,reserved", "192.168.1.1", "8.8.8.8"}).status, 0);
    EXPECT_EQ(Run({"--found", "country,local,reserved", "9.9.9.9"}).status, 1) << "not-found is not reserved";
    EXPECT_EQ(Run({"--found", "not-found", "192.168.1.1"}).status, 0) << "not-found takes reserved in";
}

TEST_F(LookupCommand, InfoNamesBothFilesAndTheirRecords)
{
    dir_.Write("data6.dat", kData6);
    // Both files are reported, each with its own count: the 4 records of data.dat and the 2 of
    // data6.dat are not added up.
    const LookupResult r = Run({"--info"});
    EXPECT_NE(r.out.find("records: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IPv6 database: " + (dir_.path() / "data6.dat").string() + "\nIPv6 records: 2\n"),
              std::string::npos)
        << r.out;
}

// data6.dat is judged as data.dat is, and the lines name it: one edited is
// kept; one cut short, of no range or not loading is damaged.
TEST_F(LookupCommand, InfoJudgesData6AsData)
{
    // The seal is made for kData6 as it stands and put before different bodies in the table below.
    const std::string sealed = "# IPv6\n" + SealLines(kData6);
    // The edited body is the two lines exchanged, split after the 73 bytes of the first: the same
    // lines and the same count, but another order, so it is changed and not cut. The cut one keeps
    // the first line and 27 bytes of the second. The random bytes are given with their length of
    // 19 because they contain zero bytes, at which the text would otherwise end.
    const struct {
        const char* label;
        std::string text;
        int status;
        const char* said;
    } cases[] = {
        {"intact", sealed + kData6, 0, "IPv6 integrity: intact\n"},
        {"edited", sealed + std::string(kData6).substr(73) + std::string(kData6).substr(0, 73), 5,
         "IPv6 integrity: changed since it was written (2 range lines, 2 written)\n"},
        {"cut short", sealed + std::string(kData6).substr(0, 100), 7,
         "IPv6 integrity: cut short (2 range lines, 2 written)\n"},
        {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xfe;;", 19), 6, "IPv6 ranges: none"},
        {"empty", "", 6, "IPv6 ranges: none"},
    };
    for (const auto& c : cases) {
        dir_.Write("data6.dat", c.text);
        const LookupResult r = Run({"--info"});
        EXPECT_EQ(r.status, c.status) << c.label << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.label << ":\n" << r.out;
        // The line feed in front matters: without it the text would also be found inside the line
        // for the IPv6 file.
        EXPECT_NE(r.out.find("\nintegrity: no checksum (written by hand)\n"), std::string::npos)
            << c.label << ": data.dat is not blamed";
    }
    std::filesystem::remove(dir_.path() / "data6.dat");
    // A folder under the name of the file exists but cannot be loaded, which is reported as damage
    // and not as a database that is absent.
    std::filesystem::create_directory(dir_.path() / "data6.dat");
    const LookupResult folder = Run({"--info"});
    EXPECT_EQ(folder.status, 7) << folder.out;
    EXPECT_NE(folder.out.find("data6.dat did not load)\n"), std::string::npos) << folder.out;
}

TEST_F(LookupCommand, BracketedArgumentsAreTakenAsTyped)
{
    // The brackets and the comma must not make the argument a list of two addresses: it stays one
    // input, is echoed whole and gets one answer.
    EXPECT_EQ(Run({"[1.0.0.1,8.8.8.8]", "\x1F[x"}).out, "[1.0.0.1,8.8.8.8]\tUNKOWN\n\x1F[x\tUNKOWN\n");
}

TEST_F(LookupCommand, ArgumentsNamingFilesAreReadAsAddressesALine)
{
    const std::string list = dir_.Write("list.txt", "1.0.0.1\r\n8.8.8.8\n");
    // The argument is the full path of this file, so it can be taken as a name to read or as a
    // text to look up; the two options below decide which.
    const std::string named8 = dir_.Write("8.8.8.8", "1.0.0.2\n");  // a file that looks like an address
    // Goes through the ways to give input: an address, a file, standard input as -, the same path
    // first as an address with -a and then as a file with -F, and a folder, which is looked up as
    // text because it is no file to read.
    const LookupResult r =
        Run({"2.0.0.1", list, "-", "-a", named8, "-F", named8, (dir_.path()).string()}, "10.0.0.1\n");
    EXPECT_EQ(r.out,
              "2.0.0.1\tComma, \"Quoted\" Land\n1.0.0.1\tAustralia\n8.8.8.8\tUnited States\n"
              "10.0.0.1\tLOCAL\n" +
                  named8 + "\tUNKOWN\n1.0.0.2\tAustralia\n" + dir_.path().string() + "\tUNKOWN\n")
        << "in the order given; --address and --file force either; a folder is no file";
    // The file that cannot be read gives status 4, but the address before it has already been
    // answered and that answer stays in the output.
    const LookupResult unreadable = Run({"8.8.8.8", "-F", (dir_.path() / "missing.txt").string()});
    EXPECT_EQ(unreadable.status, 4);
    EXPECT_EQ(unreadable.out, "8.8.8.8\tUnited States\n");
    EXPECT_NE(unreadable.err.find("cannot read"), std::string::npos) << unreadable.err;
}

// A lone argument is read without the option parser: it must be answered
// exactly as the parser reads it (after "--", which forces the full parse).
TEST_F(LookupCommand, LoneArgumentIsReadAsTheParserReadsIt)
{
    const std::string list = dir_.Write("list.txt", "1.0.0.1\n8.8.8.8\n");
    const std::string named8 = dir_.Write("8.8.8.8", "1.0.0.2\n");
    ::setenv("TERRAVOX_DATA", data_.c_str(), 1);
    // The list mixes plain addresses, a network, an address with a port, text that is no address,
    // an existing file and a folder, since the short way has to make the same choice between
    // address and file as the parser.
    for (const std::string& argument :
         {std::string("8.8.8.8"), std::string("010.8.8.8"), std::string("1.0.0.0/24"),
          std::string("[::1]:443"), std::string("\x1F[x"), std::string("hello"), list, named8,
          dir_.path().string()}) {
        // The limit for the source age comes from the environment in both ways of reading, so an
        // empty value, a zero and a value that is no number are tried too.
        for (const char* maxAge : {"", "0", "x"}) {
            ::setenv("TERRAVOX_MAX_AGE", maxAge, 1);
            // Run must not add --data, or the argument would not be alone; the database comes from
            // TERRAVOX_DATA. Both runs are compared with each other and not with fixed texts, so
            // the test holds whatever the right answer is.
            const LookupResult alone = Run({argument}, "", false);
            const LookupResult parsed = Run({"--", argument}, "", false);
            EXPECT_EQ(alone.out, parsed.out) << argument;
            EXPECT_EQ(alone.err, parsed.err) << argument;
            EXPECT_EQ(alone.status, parsed.status) << argument;
        }
    }
    ::unsetenv("TERRAVOX_MAX_AGE");
    ::unsetenv("TERRAVOX_DATA");
}

// The installed program, as scripts run it.
class LookupProgram : public ::testing::Test {
protected:
    ScratchDir dir_;
    std::string data_ = dir_.Write("data.dat", kData);
    // The start of a shell command, with both paths quoted; tests append options and redirections.
    // It is built from data_ when the fixture is made, so it must be declared after it, and a
    // later change of data_ would not reach it.
    std::string program_ = ShellQuoted(TERRAVOX_LOOKUP_PATH) + " --data " + ShellQuoted(data_);
};

TEST_F(LookupProgram, ReadAndWriteErrorsHaveAMessageAndStatusFour)
{
    // Used as standard input: a shell can open a folder for reading, but reading from it fails,
    // which is the error wanted here.
    const std::string folder = ShellQuoted(dir_.path().string());
    // /dev/full accepts being opened and fails on writing as a full disk does, and >&- starts the
    // program with no standard output at all. The cases with a system error check its text too, so
    // the message must give the real reason and not merely that something went wrong.
    const struct {
        const char* label;
        std::string command;
        const char* reason;
    } cases[] = {
        {"full disk", program_ + " 8.8.8.8 >/dev/full", "cannot write the answers: No space left on device"},
        {"closed output", program_ + " 8.8.8.8 >&-", "cannot write the answers: Bad file descriptor"},
        {"help to a full disk", program_ + " --help >/dev/full", "cannot write the answers"},
        {"folder as input", program_ + " <" + folder, "cannot read the addresses: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult r = RunShell(dir_, c.command);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err.rfind("terravox-lookup: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // One failure gives one line, even if writing fails more than once on the way out.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Without --data the database is the first that exists of the usual places;
// with none, one message names them all, in order, and says how to make one.
TEST_F(LookupProgram, FindsTheDatabaseInTheUsualPlacesInOrder)
{
    const std::filesystem::path home = dir_.path() / "home";
    const std::filesystem::path userData = home / ".local/share/terravox-locator";
    const std::filesystem::path xdgData = dir_.path() / "xdg/terravox-locator";
    const std::filesystem::path work = dir_.path() / "work";
    for (const auto& folder : {userData, xdgData, work}) {
        std::filesystem::create_directories(folder);
    }
    const std::string program = ShellQuoted(TERRAVOX_LOOKUP_PATH);
    // Removes the two variables that name a database or a data folder and points HOME into the
    // scratch folder, so the settings of whoever runs the tests have no influence. It ends inside
    // the env command, which lets answer add further NAME=value pairs before the program.
    const std::string env = "cd " + ShellQuoted(work.string()) +
                            " && env -u TERRAVOX_DATA -u XDG_DATA_HOME HOME=" + ShellQuoted(home.string()) +
                            " ";
    auto answer = [&](const std::string& extra) {
        return RunShell(dir_, env + extra + program + " 1.0.0.1");
    };

    // In the order searched; where the administrator has made a system database, none is missing.
    if (!std::filesystem::exists("/var/lib/terravox-locator/data.dat")) {
        const CommandResult none = answer("");
        EXPECT_EQ(none.status, 3);
        EXPECT_EQ(none.out, "");
        // Position of the place found last. Each place has to stand behind the one before it,
        // which checks the order of the message and not only its content.
        std::size_t previous = 0;
        for (const std::string& place :
             {std::string("data.dat (the working directory)"),
              (userData / "data.dat").string() + " (your data folder)",
              std::string(" /var/lib/terravox-locator/data.dat (the system data folder)"),
              std::string("/share/terravox-locator/data.dat (the data package's folder)"),
              std::string("terravox-make-data")}) {
            const std::size_t at = none.err.find(place);
            EXPECT_NE(at, std::string::npos) << place << " in: " << none.err;
            EXPECT_GT(at, previous) << place << " after the place before it in: " << none.err;
            // A place that was not found leaves the position as it was, so one missing name does
            // not make the comparisons after it fail as well.
            previous = at == std::string::npos ? previous : at;
        }
        EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
        // 5000 characters are more than Linux allows for a file name or a path, so asking whether
        // the file exists gives an error and not a plain no.
        const CommandResult tooLong = answer("TERRAVOX_DATA=" + std::string(5000, 'a') + " ");
        EXPECT_EQ(tooLong.status, 3) << "a name no file can have is no database, not a crash: "
                                     << tooLong.err;
    }

    // The databases are added from the last place searched to the first and the earlier ones stay.
    // Each new answer therefore shows that its place is preferred to one that also has a file; the
    // name in the record tells which file was read.
    auto database = [](const std::string& name) { return "16777216;16777471;AU;AUS;" + name + "\n"; };
    dir_.Write("home/.local/share/terravox-locator/data.dat", database("From home"));
    EXPECT_EQ(answer("").out, "1.0.0.1\tFrom home\n");
    dir_.Write("xdg/terravox-locator/data.dat", database("From XDG"));
    // With XDG_DATA_HOME set, its folder is used in place of the one under HOME, which still holds
    // a database.
    EXPECT_EQ(answer("XDG_DATA_HOME=" + ShellQuoted((dir_.path() / "xdg").string()) + " ").out,
              "1.0.0.1\tFrom XDG\n");
    dir_.Write("work/data.dat", database("From the working directory"));
    EXPECT_EQ(answer("").out, "1.0.0.1\tFrom the working directory\n");
    const std::string named = dir_.Write("named.dat", database("From TERRAVOX_DATA"));
    EXPECT_EQ(answer("TERRAVOX_DATA=" + ShellQuoted(named) + " ").out, "1.0.0.1\tFrom TERRAVOX_DATA\n");
    EXPECT_EQ(answer("TERRAVOX_DATA=" + ShellQuoted(named) + " ").status, 0);
}

// The compiled index: a second run answers from it, byte for byte as the
// text does, in every format; every kind of stale or broken compiled index falls back
// to the text.
class CompiledIndex : public LookupProgram {
protected:
    // Handed to the program as XDG_CACHE_HOME, so the compiled index is written inside the scratch
    // folder and each test starts without one.
    std::filesystem::path cache_ = dir_.path() / "cache";
    std::string input_;

    // Writes 3000 random ranges for each family and 8000 random addresses, some of which hit and
    // some of which miss, from a fixed seed. The names hold a comma and quotes, so CSV and JSON
    // have something to escape.
    void SetUp() override
    {
        std::mt19937 random(13);
        std::string data;
        std::string data6;
        for (int i = 0; i < 3000; ++i) {
            const std::uint32_t low = static_cast<std::uint32_t>(random());
            const std::uint32_t high = low + static_cast<std::uint32_t>(random() % 5'000'000);
            // If low plus the random length passed 2^32, high would come out below low; the larger
            // of the two is then low itself and the range holds one address.
            data += std::to_string(low) + ';' + std::to_string(std::max(low, high)) + ";C" +
                    std::string(1, static_cast<char>('A' + i % 26)) + ";CC" +
                    std::string(1, static_cast<char>('A' + i % 26)) + ";Name, \"" + std::to_string(i % 97) +
                    "\"\n";
            // Fills the upper 64 bits of the address: a fixed 2000 at the top and a random number
            // from 0 to 4095 placed at bit 40. With 4096 possible starts for 3000 ranges, many of
            // them coincide or overlap.
            const std::uint64_t top = 0x2000'0000'0000'0000u | (random() % 0x1000) << 40;
            // The range reaches 0, 1 or 2 steps of 2^40 beyond its start, and the lower 64 bits
            // run from all zeros to all ones, so high is not below low.
            data6 += FormatAddress6({top, 0}) + ';' +
                     FormatAddress6({top + (random() % 3) * (1ull << 40), ~0ull}) + ";S" +
                     std::string(1, static_cast<char>('A' + i % 26)) + ";SIX;Six " + std::to_string(i % 89) +
                     '\n';
        }
        data_ = dir_.Write("data.dat", data);
        dir_.Write("data6.dat", data6);
        for (int i = 0; i < 4000; ++i) {
            const std::uint32_t a = static_cast<std::uint32_t>(random());
            input_ += std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' +
                      std::to_string((a >> 8) & 255) + '.' + std::to_string(a & 255) + '\n';
            // Starts at the same 4096 places as the ranges, with up to 16 more bits set in the
            // upper half, so the address may lie just past a short range and still inside a longer
            // one.
            input_ += FormatAddress6(
                          {0x2000'0000'0000'0000u | (random() % 0x1000) << 40 | (random() % 0xFFFF), 1}) +
                      '\n';
        }
        // Adds what is answered without the random ranges: loopback, a local address, text that is
        // no address, an empty line and an IPv4 address written as IPv6.
        input_ += "::1\n10.1.1.1\nnonsense\n\n::ffff:1.2.3.4\n";
        dir_.Write("input.txt", input_);
    }

    // Runs the program through the shell with this test's cache folder and database. The options
    // are appended unquoted, so they may hold several arguments, and file names in them are
    // relative to the scratch folder.
    CommandResult Lookup(const std::string& options)
    {
        // In the scratch folder, where the options' files are.
        return RunShell(dir_, "cd " + ShellQuoted(dir_.path().string()) + " && XDG_CACHE_HOME=" +
                                  ShellQuoted(cache_.string()) + " " + ShellQuoted(TERRAVOX_LOOKUP_PATH) +
                                  " --data " + ShellQuoted(data_) + " " + options);
    }

    std::vector<std::filesystem::path> IndexFiles() const
    {
        std::vector<std::filesystem::path> images;
        // With an error code the iterator does not throw when the folder is missing; it is then at
        // its end, and the result is an empty list, meaning that no index was written.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(cache_ / "terravox-locator", ignored)) {
            images.push_back(entry.path());
        }
        return images;
    }

    // The answers from the text, then from a fresh compiled index, must be the same.
    void ExpectSameAnswersFromTheCompiledIndex(const std::string& options)
    {
        // The reference: --no-cache keeps the compiled index out of this run. It must end without
        // a message, since two runs that fail alike would otherwise count as agreement.
        const CommandResult text = Lookup("--no-cache " + options);
        ASSERT_EQ(text.err, "");
        const CommandResult first = Lookup(options);
        EXPECT_EQ(first.out, text.out) << "the run that writes the compiled index";
        // One file also on later calls of this function with other options: the index depends on
        // the data, not on the output format. From the second call on, the first run already finds
        // the index there.
        ASSERT_EQ(IndexFiles().size(), 1u);
        // Makes sure that the next run can really use the index. Without this check an index that
        // was rejected would go unnoticed, because the text gives the same answers.
        EXPECT_NE(Lookup("--info").out.find("(usable)"), std::string::npos);
        const CommandResult second = Lookup(options);
        EXPECT_EQ(second.out, text.out) << "the run that reads the compiled index";
        EXPECT_EQ(second.status, text.status);
    }
};

TEST_F(CompiledIndex, AnswersAsTheTextInEveryFormat)
{
    for (const char* format : {"tsv", "csv", "json"}) {
        SCOPED_TRACE(format);
        ExpectSameAnswersFromTheCompiledIndex(std::string("-f ") + format + " input.txt");
    }
    ExpectSameAnswersFromTheCompiledIndex("--summary input.txt");
}

// The compiled index fills one record for every answer of a family: JSON
// must write each answer's own country, not one it wrote before from the
// same record.
TEST_F(CompiledIndex, JsonWritesEachAnswersOwnCountry)
{
    dir_.Write("data.dat", "16777216;16777471;AU;AUS;Australia\n16777472;16777727;CN;CHN;China\n");
    dir_.Write("data6.dat",
               "2001:db8::;2001:db8::ffff;AA;AAA;Six 1\n2001:db9::;2001:db9::ffff;BB;BBB;Six 2\n");
    // Changes the country within a family, then the family, and at the end comes back to the first
    // range of each. A text kept from the answer before would show at one of these steps.
    dir_.Write("few.txt", "2001:db8::1\n2001:db9::1\n1.0.0.1\n1.0.1.1\n2001:db8::2\n1.0.0.2\n");
    const std::vector<std::string> expected = {"Six 1", "Six 2", "Australia", "China", "Six 1", "Australia"};
    // The first pass answers from the text and leaves the index, which the second pass then reads;
    // the order of the two labels follows from that.
    for (const char* run : {"the text's", "the compiled index's"}) {
        SCOPED_TRACE(run);
        const CommandResult r = Lookup("-f json few.txt");
        std::istringstream lines(r.out);
        std::vector<std::string> answers;
        for (std::string line; std::getline(lines, line);) {
            answers.push_back(nlohmann::json::parse(line)["answer"]);
        }
        EXPECT_EQ(answers, expected);
    }
    EXPECT_EQ(IndexFiles().size(), 1u);
}

// JSON keeps each answer's text made once: more names than it keeps, and
// names alike in all but their middle, still answer each their own, the
// second time as the first.
TEST_F(CompiledIndex, JsonWritesEachOfManyNamesItsOwn)
{
    constexpr int kNames = 1500;
    std::string data;
    std::string input;
    std::vector<std::string> once;
    for (int i = 0; i < kNames; ++i) {
        const std::uint32_t first = 16777216u + 256u * static_cast<std::uint32_t>(i);
        char name[16];
        // The names differ in their four digits and agree in the N before and the backslash and x
        // after them. The backslash also has to be escaped in JSON, so a kept text must be the
        // escaped form. Seven characters and the closing zero fit the 16 bytes.
        std::snprintf(name, sizeof name, "N%04d\\x", i);
        data += std::to_string(first) + ';' + std::to_string(first + 255) + ";XX;XXX;" + name + '\n';
        input += "1." + std::to_string(i >> 8) + '.' + std::to_string(i & 255) + ".1\n";
        once.emplace_back(name);
    }
    data_ = dir_.Write("data.dat", data);
    // The whole list twice: by the time a name comes up again, 1499 others have been written
    // since, so its kept text may have been replaced.
    dir_.Write("many.txt", input + input);
    std::vector<std::string> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    for (const char* run : {"the text's", "the compiled index's"}) {
        SCOPED_TRACE(run);
        const CommandResult r = Lookup("-f json many.txt");
        std::istringstream lines(r.out);
        std::vector<std::string> answers;
        std::vector<std::string> names;
        for (std::string line; std::getline(lines, line);) {
            const auto object = nlohmann::json::parse(line);
            answers.push_back(object["answer"]);
            // The name is read from the range as well as from the answer, because the two are
            // separate places in the object and either could hold another record's text.
            names.push_back(object["range"]["name"]);
        }
        EXPECT_EQ(answers, expected);
        EXPECT_EQ(names, expected);
    }
}

// A file answered in parts on several threads: byte for byte what one thread
// writes, messages and exit status included, with lines that a part hands
// back to the run's own thread (networks), in rounds of whole lines.
TEST_F(CompiledIndex, ThreadsAnswerAsOneThreadDoes)
{
    // Mixes the plain addresses with networks, CR LF line ends, blanks, empty lines and unreadable
    // text. The networks are spread over the input, so that several parts meet them.
    std::string mixed = input_;
    for (int i = 0; i < 40; ++i) {
        mixed += "8.8.8.0/24\n10.0.0.1/8\n2001:4860::/32\r\nnot an address\n  1.2.3.4  \n010.8.8.8\n\r\n";
        // Adds between one and seven fortieths of the addresses, a length that changes with i and
        // usually ends inside a line. The special lines therefore do not return at an even
        // distance, and cut addresses occur as well.
        mixed += input_.substr(0, input_.size() / 40 * (i % 7 + 1));
    }
    dir_.Write("mixed.txt", mixed + "1.2.3.4");  // no line end at the end
    std::string large;                           // more than one round of two threads
    // At least 2.5 MiB, built from whole copies of the mixed text.
    while (large.size() < (std::size_t{5} << 19)) {
        large += mixed;
    }
    dir_.Write("large.txt", large);
    // Run once beforehand so that the index exists for the comparisons; otherwise the run with one
    // thread would be the one to write it and the others would read it.
    Lookup("input.txt");  // writes the compiled index
    ASSERT_EQ(IndexFiles().size(), 1u);
    for (const std::string options :
         {"-f tsv --file mixed.txt", "-f csv --file mixed.txt", "-f json --file mixed.txt",
          "--only CA,UNKOWN --file mixed.txt", "--fields input,code2 -f csv --file mixed.txt",
          "-f tsv --file large.txt"}) {
        const CommandResult one = Lookup("--threads 1 " + options);
        // The comparison means something only when the file was answered.
        ASSERT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 1000) << options << ": " << one.err;
        for (const char* threads : {"2", "3", "16"}) {
            SCOPED_TRACE(options + " on " + threads + " threads");
            const CommandResult parts = Lookup(std::string("--threads ") + threads + " " + options);
            // Compares with == inside EXPECT_TRUE because EXPECT_EQ would print both outputs,
            // which can be megabytes long.
            EXPECT_TRUE(parts.out == one.out) << "the answers differ";
            EXPECT_EQ(parts.err, one.err);
            EXPECT_EQ(parts.status, one.status);
        }
    }
    // Zero threads is refused as a usage error and does not mean that the program picks a number.
    EXPECT_EQ(Lookup("--threads 0 input.txt").status, 2);
}

TEST_F(CompiledIndex, EveryStaleOrBrokenCompiledIndexFallsBackToTheText)
{
    const std::string options = "-f json input.txt";
    // What the text answers, taken once. Each damaged index must lead to exactly this output, with
    // nothing on standard error.
    const std::string expected = Lookup("--no-cache " + options).out;
    Lookup(options);
    ASSERT_EQ(IndexFiles().size(), 1u);
    const std::filesystem::path indexFile = IndexFiles().front();
    // The intact index is kept in memory, since each case spoils the file on disk.
    const std::string good = ReadFileBytes(indexFile);

    struct Damage {
        const char* label;
        std::function<void()> apply;
        const char* why;  // what --info says of it
    };
    // Writes under the file's own name, as the program looks for the index by that name.
    auto write = [&](const std::string& bytes) {
        dir_.Write("cache/terravox-locator/" + indexFile.filename().string(), bytes);
    };
    // The good file with the bytes at `offsets` (counted from the end when
    // negative) changed.
    auto flip = [&](std::vector<long> offsets) {
        // offsets is captured by copy because the returned function runs after flip has ended;
        // good and write live on in the test and are captured by reference.
        return [&, offsets] {
            std::string bytes = good;
            for (const long offset : offsets) {
                // An offset of -100 means the byte 100 before the end. XOR with a value other than
                // zero changes the byte whatever it was, so the damage cannot turn out to be none.
                bytes[static_cast<std::size_t>(offset < 0 ? static_cast<long>(bytes.size()) + offset
                                                          : offset)] ^= 0x41;
            }
            write(bytes);
        };
    };
    // One byte in every 4096 from 4096 on, which leaves the 288 bytes of the header untouched: the
    // content is spoiled throughout while the header still looks right.
    std::vector<long> everyBlock;
    for (std::size_t at = 4096; at < good.size(); at += 4096) {
        everyBlock.push_back(static_cast<long>(at));
    }
    // Each case names the reason that --info has to give, which shows that the index was rejected
    // for its own damage and not by chance. Offset 288 is the first byte after the header, where
    // the block checksums begin; offset 8 lies in the header, yet the answer is another version
    // and not damage, so that is judged first.
    const Damage damages[] = {
        {"cut in half", [&] { std::filesystem::resize_file(indexFile, good.size() / 2); },
         "cut short or malformed"},
        {"one byte of the content changed", flip({-100}), "damaged"},
        {"every block of the content changed", flip(everyBlock), "damaged"},
        // The header's own CRC-32 stands at byte 280 of the 288-byte header;
        // the block CRCs follow the header, and the header's CRC covers them.
        {"header checksum changed", flip({280}), "damaged"},
        {"a block checksum changed", flip({288}), "damaged"},
        {"another version", flip({8}), "of another version or machine"},
        {"empty", [&] { write(""); }, "not a compiled index"},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(indexFile);
             std::filesystem::create_directory(indexFile);
         },
         "not a compiled index"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        // The case before may have left a folder, or the program a new index, in this place.
        // remove_all takes away either, and the good bytes are then written again.
        std::filesystem::remove_all(indexFile);
        dir_.Write("cache/terravox-locator/" + indexFile.filename().string(), good);
        damage.apply();
        if (damage.why != nullptr) {
            // Asked before the lookup below, because a run that falls back to the text may put a
            // new index in place of the damaged one.
            const std::string info = Lookup("--info").out;
            EXPECT_NE(info.find(std::string("(not used: ") + damage.why + ")"), std::string::npos) << info;
        }
        const CommandResult r = Lookup(options);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }

    // The text changed after the compiled index was made: same size and content but a
    // new modification time, then other content.
    std::filesystem::remove_all(indexFile);
    Lookup(options);
    const std::string data = ReadFileBytes(data_);
    // Five seconds are enough to differ even where a file system keeps times in whole seconds. The
    // content is unchanged, so the time alone must make the index unusable.
    std::filesystem::last_write_time(data_,
                                     std::filesystem::last_write_time(data_) + std::chrono::seconds(5));
    EXPECT_NE(Lookup("--info").out.find("made from other files"), std::string::npos);
    // One range over the whole IPv4 space, from 0 to 2^32 - 1. An answer other than All would come
    // from the old index.
    dir_.Write("data.dat", "0;4294967295;AL;ALL;All\n");
    EXPECT_EQ(Lookup("1.2.3.4").out, "1.2.3.4\tAll\n");
    std::filesystem::remove(dir_.path() / "data6.dat");
    EXPECT_EQ(Lookup("2001::1").out, "2001::1\tUNKOWN\n")
        << "data6.dat gone since the compiled index was made";
}

TEST_F(CompiledIndex, UnwritableCacheStillAnswers)
{
    // A plain file stands where the folder would have to be made, which fails for every user;
    // taking away write permission would not stop root.
    dir_.Write("cache", "a file where the cache folder would be");
    const CommandResult r = Lookup("1.2.3.4 ::1");
    EXPECT_LE(r.status, 1);
    EXPECT_EQ(r.err, "");
    // The last 6 bytes are the answer to ::1, which is LOCAL whatever the data holds.
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "LOCAL\n");
}

// data6.dat is beside the question of an IPv4 address: however large, it is
// refused with a note and every IPv4 address is answered.
TEST_F(LookupProgram, Data6TooLargeStopsNoIPv4Answer)
{
    const std::string data6 = dir_.Write("data6.dat", "");
    // Setting the size writes no content: on file systems with sparse files the 100 GiB take
    // almost no space. The program has to refuse the file by its size before it tries to read it.
    std::filesystem::resize_file(data6, std::uintmax_t{100} << 30);
    const CommandResult r = RunShell(dir_, program_ + " --no-cache 1.0.0.1 2001:db8::1");
    // The 1 comes from the IPv6 address, which has no country without the database. A data6.dat
    // found beside data.dat that does not load is not a failure with status 3, unlike one named
    // with --data6.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1.0.0.1\tAustralia\n2001:db8::1\tUNKOWN\n");
    EXPECT_EQ(r.err, "terravox-lookup: the IPv6 database " + data6 + " did not load: 2 GiB or larger\n");
}

// Without a usable home there is no cache: nothing is written, nothing said.
TEST_F(LookupProgram, WithoutAHomeNothingIsWritten)
{
    const std::filesystem::path missing = dir_.path() / "no-such-home";
    // HOME unset, HOME naming a folder that does not exist, and HOME as a relative path, which
    // would put the cache wherever the program happens to be started.
    for (const std::string& home : {std::string("-u HOME"), "HOME=" + ShellQuoted(missing.string()),
                                    std::string("HOME=relative/home")}) {
        SCOPED_TRACE(home);
        const CommandResult r = RunShell(dir_, "env -u XDG_CACHE_HOME " + home + " " + program_ + " 1.0.0.1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "1.0.0.1\tAustralia\n");
        EXPECT_EQ(r.err, "");
    }
    // A missing home must not be created just to hold a cache, and neither must the relative one.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "relative"));
}

TEST_F(LookupProgram, ClosedPipeEndsQuietly)
{
    // The last head ends after one line and closes the pipe while most of the 100000 answers are
    // still to come. The next writes fail, which is the usual end of such a pipeline and deserves
    // no message. The first head limits the input, so the test ends in any case.
    const CommandResult r = RunShell(dir_, "yes 8.8.8.8 | head -n 100000 | " + program_ + " | head -n 1");
    EXPECT_EQ(r.out, "8.8.8.8\tUnited States\n");
    EXPECT_EQ(r.err, "");
}

// With too little memory, every run ends with an answer or a message, never
// with an abort. The limit is swept over the range where the program can
// start but the database and its index may not fit.
TEST_F(LookupProgram, ShortOfMemoryEndsWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    std::string text;
    for (std::uint32_t i = 0; i < 200'000; ++i) {
        text += std::to_string(i * 20000u) + ';' + std::to_string(i * 20000u + 19999u) + ";AA;AAA;Name " +
                std::to_string(i % 300) + '\n';
    }
    const std::string program = ShellQuoted(TERRAVOX_LOOKUP_PATH) + " --data " +
                                ShellQuoted(dir_.Write("large.dat", text)) + " 8.8.8.8";
    // The three outcomes that the sweep has to meet: an answer, a shortage reported by the loader
    // and one reported by the command itself.
    bool answered = false;
    bool loaderShort = false;
    bool commandShort = false;
    for (int limitMiB = 4; limitMiB <= 80; limitMiB += 2) {
        // ulimit -v counts in KiB, so the MiB are multiplied by 1024. The limit holds for the
        // shell of that one run and does not touch the test process.
        const std::string limit = "ulimit -v " + std::to_string(limitMiB * 1024) + "; ";
        // --help needs no database, so a failure here means that the program itself does not fit,
        // which says nothing about how it handles a shortage.
        if (RunShell(dir_, limit + ShellQuoted(TERRAVOX_LOOKUP_PATH) + " --help").status != 0) {
            continue;  // too little to start at all, its option parser loaded
        }
        const CommandResult r = RunShell(dir_, limit + program);
        SCOPED_TRACE(limitMiB);
        if (r.status == 0) {
            EXPECT_EQ(r.out, "8.8.8.8\tName 137\n");
            answered = true;
            continue;
        }
        // Besides an answer, status 3 is the one way to end. A crash or an abort would give
        // another status, and the checks after it demand an empty output and one line of message.
        ASSERT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (r.err.find("did not load: LoadPaths: Error allocating memory.") != std::string::npos) {
            loaderShort = true;
        } else {
            EXPECT_EQ(r.err, "terravox-lookup: out of memory\n");
            commandShort = true;
        }
    }
    // If the program grows or shrinks, the limits may no longer reach all three outcomes; the test
    // then fails and does not go on passing without having tested them.
    EXPECT_TRUE(answered && loaderShort && commandShort)
        << "the sweep must reach an answer and both kinds of shortage: " << answered << loaderShort
        << commandShort;
}

}  // namespace

namespace {

// --help is the common options on one screen, --help-all every option and
// then the details; a usage error still points at --help.
TEST_F(LookupCommand, HelpListsTheCommonOptionsAndHelpAllEveryOne)
{
    const LookupResult brief = Run({"--help"});
    const LookupResult all = Run({"--help-all"});
    ASSERT_EQ(brief.status, 0) << brief.err;
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(brief.err + all.err, "");
    // Each text is given with whether it must be in the short help and whether it must be in the
    // long one, so an option missing from one and a detail that slipped into the other are both
    // caught. The short form of --format ends in two spaces where the long one lists its values.
    const struct {
        const char* text;
        bool inBrief;
        bool inAll;
    } cases[] = {
        {"-f,--format FORMAT  ", true, false},
        {"-f,--format FORMAT:{tsv,csv,json,nft,ipset}=tsv", false, true},
        {"--help-all", true, true},
        {"man terravox-lookup", true, false},
        {"--no-cache", false, true},
        {"Excludes: ", false, true},  // the options it names come in CLI11's order of their addresses
        {"Exit status: 0 when every input", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brief.out.find(c.text) != std::string::npos, c.inBrief) << c.text;
        EXPECT_EQ(all.out.find(c.text) != std::string::npos, c.inAll) << c.text;
    }
    // One error comes from an unknown option and the other from a value that is refused, so the
    // hint has to be there for both.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--bogus"}, {"--networks-of", "LOCAL"}}) {
        const LookupResult r = Run(wrong);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(" --help"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

const char kAsData[] =
    "AS15169;GOOGLE\n"
    "AS13335;Comma, \"Quoted\" Net\n"
    "1.0.0.0;1.0.0.127;13335\n"
    "8.8.8.0;8.8.8.255;15169\n"
    "9.255.255.0;10.0.0.255;64512\n"  // reaches into 10.0.0.0/8, which answers LOCAL
    "2001:4860::;2001:4860::ffff;15169\n";

class LookupAs : public LookupCommand {
protected:
    // Written beside data.dat before each test, where the command finds it without --asn.
    std::string asn_ = dir_.Write("asn.dat", kAsData);
};

TEST_F(LookupAs, AsFieldsInEveryFormat)
{
    const std::vector<std::string> inputs = {"8.8.8.8",  "1.0.0.200", "1.0.0.1",
                                             "10.0.0.1", "x",         "2001:4860::1"};
    auto run = [&](const char* format) {
        std::vector<std::string> arguments = {"-f", format, "--lf", "--fields", "input,code2,asn,as_name"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        return Run(arguments);
    };
    const LookupResult tsv = run("tsv");
    EXPECT_EQ(tsv.out,
              "8.8.8.8\tUS\t15169\tGOOGLE\n"
              "1.0.0.200\tAU\t\t\n"
              "1.0.0.1\tAU\t13335\tComma, \"Quoted\" Net\n"
              "10.0.0.1\t\t\t\n"
              "x\t\t\t\n"
              "2001:4860::1\t\t15169\tGOOGLE\n");
    // Other messages may be there, such as the one about the IPv6 database that is missing, so the
    // test looks for the letters AS and does not ask for an empty text.
    EXPECT_EQ(tsv.err.find("AS"), std::string::npos) << "AS data there: nothing to say of it";
    EXPECT_EQ(
        run("csv").out,
        "input,code2,asn,as_name\n8.8.8.8,US,15169,GOOGLE\n1.0.0.200,AU,,\n"
        "1.0.0.1,AU,13335,\"Comma, \"\"Quoted\"\" Net\"\n10.0.0.1,,,\nx,,,\n2001:4860::1,,15169,GOOGLE\n");
    // In JSON the AS number is a number without quotes, and an AS that is not known is null and
    // not an empty text, for the number as for the name.
    const std::string json = run("json").out;
    EXPECT_NE(json.find("{\"input\":\"8.8.8.8\",\"code2\":\"US\",\"asn\":15169,\"as_name\":\"GOOGLE\"}\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"input\":\"1.0.0.200\",\"code2\":\"AU\",\"asn\":null,\"as_name\":null}\n"),
              std::string::npos)
        << json;
    EXPECT_EQ(Run({"--fields", "input,answer"}, "8.8.8.8\n").out, "8.8.8.8\tUnited States\n")
        << "a run that asks for no AS reads none";
}

// Names and codes come from sources, which others write (AS names that begin
// with @ exist): in CSV, every one a spreadsheet would run as a formula gets
// a ' before it, in the answers, the fields, the summary and the networks,
// unless --raw-csv; TSV writes them as they came.
TEST_F(LookupAs, CsvWritesNoFormulaFromASource)
{
    data_ = dir_.Write("formulas.dat", "50331648;50331903;@X;=XX;-Minus Land\n");  // 3.0.0.0/24
    dir_.Write("asn.dat", "AS29435;@Ucom\n3.0.0.0;3.0.0.255;29435\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string guarded;  // the output's last line
        std::string raw;      // the same with --raw-csv
    };
    // One entry for each way a source's text gets into CSV: the default columns, chosen fields, a
    // network, addresses found inside lines with -l, two summaries and the list of an AS's
    // networks. Numbers, and AS29435 with its letters in front, stay without a '.
    const Case cases[] = {
        {{"3.0.0.1"},
         "",
         "3.0.0.1,'-Minus Land,3.0.0.0,3.0.0.255,'@X,'=XX,'-Minus Land,country",
         "3.0.0.1,-Minus Land,3.0.0.0,3.0.0.255,@X,=XX,-Minus Land,country"},
        {{"--fields", "code2,code3,name,asn,as_name", "3.0.0.1"},
         "",
         "'@X,'=XX,'-Minus Land,29435,'@Ucom",
         "@X,=XX,-Minus Land,29435,@Ucom"},
        {{"3.0.0.0/31"},
         "",
         "3.0.0.0/31,'-Minus Land,3.0.0.0,3.0.0.1,'@X,'=XX,'-Minus Land,network",
         "3.0.0.0/31,-Minus Land,3.0.0.0,3.0.0.1,@X,=XX,-Minus Land,network"},
        {{"-l"},
         "x 3.0.0.1 y\n",
         "1,3,3.0.0.1,'-Minus Land,3.0.0.0,3.0.0.255,'@X,'=XX,'-Minus Land,country",
         "1,3,3.0.0.1,-Minus Land,3.0.0.0,3.0.0.255,@X,=XX,-Minus Land,country"},
        {{"-s", "--by", "both"}, "3.0.0.1\n", "'@X,'-Minus Land,1", "@X,-Minus Land,1"},
        {{"-s", "--by", "asn"}, "3.0.0.1\n", "AS29435,'@Ucom,1", "AS29435,@Ucom,1"},
        {{"--networks-of", "AS29435"}, "", "3.0.0.0,3.0.0.255,29435,'@Ucom", "3.0.0.0,3.0.0.255,29435,@Ucom"},
    };
    // Drops the final line feed and returns what follows the one before it, which leaves out the
    // heading. In a text of a single line rfind finds nothing, and npos + 1 is 0, so the whole
    // text is returned.
    const auto lastLine = [](std::string out) {
        if (out.ends_with('\n')) {
            out.pop_back();
        }
        return out.substr(out.rfind('\n') + 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::vector<std::string> arguments = {"-f", "csv", "--lf"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(lastLine(Run(arguments, c.input).out), c.guarded);
        // The same arguments once more with --raw-csv in front, so the guard is the one difference
        // between the two expected lines.
        arguments.insert(arguments.begin(), "--raw-csv");
        EXPECT_EQ(lastLine(Run(arguments, c.input).out), c.raw);
    }
    EXPECT_EQ(Run({"--fields", "input,name,as_name", "3.0.0.1"}).out, "3.0.0.1\t-Minus Land\t@Ucom\n")
        << "TSV writes them as they came";
}

TEST_F(LookupAs, SummaryFiltersAndNetworksByAs)
{
    const std::string input =
        "8.8.8.8\n1.0.0.1\n8.8.8.9\n1.0.0.200\n10.0.0.9\n8.8.8.0/31\n1.0.0.126/31\n1.0.0.0/24\n";
    // Groups without an AS repeat their text in the name column, so each line keeps three columns.
    // The three groups with a count of 1 stand in the order of their texts.
    EXPECT_EQ(Run({"-s", "--by", "asn"}, input).out,
              "AS15169\tGOOGLE\t3\n"
              "AS13335\tComma, \"Quoted\" Net\t2\n"
              "LOCAL\tLOCAL\t1\n"
              "Mixed: AS13335 50 %, UNKOWN 50 %\tMixed: AS13335 50 %, UNKOWN 50 %\t1\n"
              "UNKOWN\tUNKOWN\t1\n");
    EXPECT_EQ(Run({"-s", "--by", "asn", "-f", "csv", "--lf"}, "8.8.8.8\n").out,
              "asn,as_name,count\nAS15169,GOOGLE,1\n");

    const LookupResult only = Run({"--only", "as15169,AU"}, "8.8.8.8\n1.0.0.200\n9.9.9.9\n2.0.0.1\n");
    EXPECT_EQ(only.out, "8.8.8.8\tUnited States\n1.0.0.200\tAustralia\n") << "an AS or a country";
    EXPECT_EQ(only.status, 0);
    EXPECT_EQ(Run({"--except", "AS15169"}, "8.8.8.8\n1.0.0.1\n").out, "1.0.0.1\tAustralia\n");
    // Nothing passes the filter, which gives status 1 as a search without a match does.
    EXPECT_EQ(Run({"--only", "AS1"}, "8.8.8.8\n").status, 1);

    EXPECT_EQ(Run({"--networks-of", "AS15169,AS13335", "--cidr"}).out,
              "1.0.0.0/25\n8.8.8.0/24\n2001:4860::/112\n");
    EXPECT_EQ(Run({"--networks-of", "AS64512"}).out, "9.255.255.0-9.255.255.255\n")
        << "without the addresses that answer LOCAL";
    EXPECT_EQ(Run({"--networks-of", "AS13335", "-f", "json"}).out,
              "{\"first\":\"1.0.0.0\",\"last\":\"1.0.0.127\",\"asn\":13335,\"as_name\":\"Comma, "
              "\\\"Quoted\\\" Net\"}\n");
    const LookupResult none = Run({"--networks-of", "AS7"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.status, 1);
    // --networks-of takes AS numbers or countries but not both together. 0 is no valid number, and
    // 4294967296 is 2^32, one more than the largest, which must not wrap round to 0 or pass.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--networks-of", "AS15169,DE"},
                                                  {"--only", "AS0"},
                                                  {"--except", "AS4294967296"}}) {
        const LookupResult r = Run(wrong);
        EXPECT_EQ(r.status, 2) << wrong[1];
        EXPECT_EQ(r.err.rfind("terravox-lookup: " + wrong[0], 0), 0u) << r.err;
    }
    // The count of 4 is that of the ranges of both families; the two lines with names are not
    // records.
    const std::string info = Run({"--info"}).out;
    EXPECT_NE(info.find("AS database: " + asn_ + "\nAS records: 4\nAS integrity: no checksum"),
              std::string::npos)
        << info;
    EXPECT_NE(Run({"--networks-of", "AS15169", "-f", "ipset"})
                  .out.find("add terravox-as15169-v4 8.8.8.0/24 -exist\n"),
              std::string::npos);
}

// The plain LookupCommand fixture writes no asn.dat, so the first run asks for a field that
// nothing can fill. Two addresses are given to show that the message does not come once for each.
TEST_F(LookupCommand, WithoutAsDataTheAsIsEmptyAndSaidOnce)
{
    const LookupResult none = Run({"--fields", "input,asn"}, "8.8.8.8\n1.0.0.1\n");
    EXPECT_EQ(none.out, "8.8.8.8\t\n1.0.0.1\t\n");
    EXPECT_EQ(none.err, "terravox-lookup: no AS data: " + (dir_.path() / "asn.dat").string() +
                            " does not exist; the AS stays empty. Make it with terravox-make-data --from "
                            "location (libloc-database), --from mmdb (an ASN database) or --from asn-csv\n");
    EXPECT_EQ(none.status, 0) << "the countries are answered";
    // A list of an AS's networks consists of nothing but AS data, so here its absence is a failure
    // with status 3 and not a note.
    EXPECT_EQ(Run({"--networks-of", "AS15169"}).status, 3);

    // The number is written with AS in front, which the range lines do not allow. The file beside
    // data.dat then gives a message with the place of the error, the field stays empty and the
    // address is still listed.
    dir_.Write("asn.dat", "8.8.8.0;8.8.8.255;AS15169\n");
    const LookupResult bad = Run({"--fields", "input,asn", "8.8.8.8"});
    EXPECT_NE(bad.err.find("asn.dat: line 1: the AS number is not 1 to 4294967295"), std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.out, "8.8.8.8\t\n");
    // The same broken file, now named with --asn: the run fails even though the default fields ask
    // for no AS.
    const LookupResult named = Run({"--asn", (dir_.path() / "asn.dat").string(), "8.8.8.8"});
    EXPECT_EQ(named.status, 3) << "one named must load";
    EXPECT_NE(named.err.find("the AS data "), std::string::npos) << named.err;
}

}  // namespace
