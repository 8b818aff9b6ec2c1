// Hostile source files: every file of tests/data/bad-sources, each either
// refused as no source the converter reads, with what was found, or read
// with its bad lines named by number; what a message quotes of a file is
// short and holds no control byte for the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "converter/mmdb_source.h"
#include "converter/source_files.h"
#include "converter/sources.h"
#include "test_support.h"

namespace {

const std::filesystem::path kFolder = TERRAVOX_BAD_SOURCES_DIR;

struct SourceOutcome : LabeledCase {
    std::string file;
    std::string refused;                // in the message when it is no source; empty: it is one
    std::vector<std::string> badLines;  // the start of each error when it is read
};

const std::vector<SourceOutcome>& Outcomes()
{
    static const std::vector<SourceOutcome> outcomes = {
        {"Empty", "empty.csv", "holds no range of a known country (it holds no line of data)", {}},
        {"HeaderOnly", "header-only.txt", "holds no range of a known country (it holds no line of data)", {}},
        {"GeoLite2LocationsAsRanges", "geolite2-locations.csv", "it is a GeoLite2 locations file", {}},
        {"ADatabaseFile", "a-database.dat", "not a source this converter reads", {}},
        {"TerminalEscapes", "terminal-escapes.bin", "not a source this converter reads", {}},
        {"TorBadLines", "tor-bad-lines.txt", "", {"line 3: ", "line 4: "}},
        {"DbIpBadLines", "dbip-bad-lines.csv", "", {"line 2: ", "line 3: "}},
        {"TerminalEscapesInALine", "tor-escapes-in-a-line.txt", "", {"line 3: "}},
        // ASN CSVs: a line overlapping another is named after the lines bad in themselves.
        {"AsnDbIpBadLines", "asn-dbip-bad-lines.csv", "", {"line 2: ", "line 5: ", "line 4: "}},
        {"AsnIp2LocationBadLines", "asn-ip2location-bad-lines.csv", "", {"line 2: ", "line 3: ", "line 4: "}},
        {"AsnTerminalEscapes", "asn-escapes-in-a-name.csv", "", {"line 2: "}},
        {"AsnCutShort", "asn-cut-short.csv", "", {"line 2: "}},
    };
    return outcomes;
}

class BadSource : public ::testing::TestWithParam<SourceOutcome> {};

void ExpectFitForATerminal(const std::string& message)
{
    for (const char c : message) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "a control byte in: " << message;
    }
}

// The bad lines a failure names, one per line of its message.
std::vector<std::string> LinesOf(const Status& bad)
{
    std::vector<std::string> lines;
    std::istringstream said(bad ? "" : bad.Message());
    for (std::string line; std::getline(said, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_P(BadSource, IsRefusedOrHasItsBadLinesNamed)
{
    const SourceOutcome& outcome = GetParam();
    const std::string path = (kFolder / outcome.file).string();
    const Result<std::string> text = ReadSourceFile(path);
    ASSERT_TRUE(text) << text.Message();
    const Result<SourceKind> kind = RecogniseSources({{path, *text}});
    if (!outcome.refused.empty()) {
        ASSERT_FALSE(kind);
        EXPECT_NE(kind.Message().find(outcome.refused), std::string::npos) << kind.Message();
        ExpectFitForATerminal(kind.Message());
        return;
    }
    ASSERT_TRUE(kind) << kind.Message();
    SourceRanges read;
    const Status bad = ReadSource(*kind, *text, &read);
    const std::vector<std::string> lines = LinesOf(bad);
    ASSERT_EQ(lines.size(), outcome.badLines.size()) << (bad ? "" : bad.Message());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(outcome.badLines[i], 0), 0u) << lines[i];
        ExpectFitForATerminal(lines[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadSource, ::testing::ValuesIn(Outcomes()), LabelName());

// Sources that would fill the memory are refused: devices at once, and
// anything that gives more than the largest source, compressed or not.
TEST(SourceFile, EndlessOrHugeInputIsRefused)
{
    const ScratchDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO no one writes is refused at once: waiting for it would hold the converter's lock.
    const std::pair<std::string, const char*> others[] = {{"/dev/zero", "it is a device"},
                                                          {"/dev/urandom", "it is a device"},
                                                          {fifo, "it is a FIFO"},
                                                          {dir.path().string(), "it is a folder"}};
    for (const auto& [path, refused] : others) {
        const Result<std::string> read = ReadSourceFile(path);
        ASSERT_FALSE(read) << path;
        EXPECT_NE(read.Message().find(refused), std::string::npos) << read.Message();
    }
    EXPECT_TRUE(ReadSourceFile("/dev/null")) << "read as the empty file it stands for";
    const std::string zeros = dir.Write("zeros", std::string(3 << 20, '\0'));
    ASSERT_EQ(std::system(("gzip -k " + ShellQuoted(zeros)).c_str()), 0);
    for (const std::string& file : {zeros, zeros + ".gz"}) {
        const Result<std::string> read = ReadSourceFile(file, std::size_t{2} << 20);
        ASSERT_FALSE(read) << file;
        EXPECT_NE(read.Message().find("it holds more than 2 MiB"), std::string::npos) << read.Message();
    }
    EXPECT_TRUE(ReadSourceFile(zeros + ".gz", std::size_t{3} << 20)) << "exactly the largest is read";
}

TEST(BadSourceFolder, EveryFileHasAnOutcome) { ExpectEveryFileHasARow(kFolder, Outcomes()); }

// MaxMind DB files whose metadata misdescribes their tree: refused with what
// is wrong, before anything is read outside the file; records whose AS is no
// AS number: named as bad.
TEST(BadMaxMindDb, IsRefusedWithWhatIsWrong)
{
    const std::filesystem::path folder = TERRAVOX_BAD_MMDB_DIR;
    struct Row {
        std::string file;
        const char* refused;
    };
    const std::vector<Row> rows = {
        {"node-count-past-the-end.mmdb", "its metadata gives 4294967295 nodes, more than its 195 bytes hold"},
        // Every node's both records lead to the next: 2^128 paths through 128 nodes.
        {"shared-chain.mmdb", "its search tree reaches some nodes more than once"},
        // An ASN file's record of autonomous_system_number "AS13335", 2^32 (uint64) and -7 (int32).
        {"asn-as-text.mmdb", "a record's autonomous_system_number is not an AS number"},
        {"asn-past-32-bits.mmdb", "a record's autonomous_system_number is not an AS number"},
        {"asn-negative.mmdb", "a record's autonomous_system_number is not an AS number"},
        // A country code "U\nS\x1b[31m": its bytes reach no terminal, and it stays one message.
        {"code-of-control-bytes.mmdb", "a record's country code is not two letters: \"U\\x0aS\\x1b[31M\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // Refused whole, or read with its bad records named.
        SourceRanges read;
        const Status refused = ReadMaxMindDb((folder / row.file).string(), &read);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.Message().find(row.refused), std::string::npos) << refused.Message();
    }
    ExpectEveryFileHasARow(folder, rows);
}

}  // namespace
