// The database a batch of lookups uses: the same answers, AS included, from
// the text and from the compiled indexes, a hand-over to the text when a block
// of a compiled index turns out damaged in the middle of a run, and the
// messages of each failure.
#include "database/indexed_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/as_lookup.h"
#include "database/base/address_text.h"
#include "database/base/as_data.h"
#include "database/compiled/compiled_index_format.h"
#include "database/compiled_index_cache.h"
#include "tests/test_support.h"

namespace {

const char kData[] =
    "16777216;16777471;AU;AUS;Australia\n"
    "134744064;134744319;US;USA;United States\n"
    "134744064;134744319;SH;SHD;Shadowed\n";
// One range spans a whole /32 and the other 256 addresses. Inputs() asks for addresses just
// outside both, such as 2001:485f:: and 2a00::100.
const char kData6[] =
    "2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;US;USA;United States\n"
    "2a00::;2a00::ff;DE;DEU;Germany\n";

// AS ranges at both ends of each family, next to each other (of one AS and
// of two), single addresses, across many buckets, an AS without a name, the
// largest AS number, and enough long names that they fill several blocks of
// the compiled AS index.
std::string AsDataText()
{
    std::string text =
        "AS1;ONE\nAS64512;Private use: \xC3\xBCn\xC3\xAF"
        "code\nAS4294967295;Top\n"
        "0.0.0.0;0.255.255.255;1\n1.0.0.0;1.0.0.255;64512\n1.0.1.0;1.0.1.0;7\n"
        "8.8.8.0;8.8.8.255;1\n8.8.9.0;8.8.255.255;1\n";
    for (int n = 0; n < 40; ++n) {
        text += "AS" + std::to_string(1000 + n) + ";" + std::string(200 + n, 'a' + n % 26) + "\n";
        text += "100.64." + std::to_string(n) + ".0;100.64." + std::to_string(n) + ".255;" +
                std::to_string(1000 + n) + "\n";
    }
    // Ranges must stay in ascending order within a family, since the parser refuses one that does
    // not begin after the range before it. The first and last range of each family touch its
    // lowest and highest address, and 2c00:: reuses AS1039, which has the longest name.
    return text +
           "255.255.255.0;255.255.255.255;4294967295\n"
           "::;::ff;1\n2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;64512\n2a00::;2a00::;7\n"
           "2c00::;2cff:ffff:ffff:ffff:ffff:ffff:ffff:ffff;1039\n"
           "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00;ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff;4294967295\n";
}

std::string Dotted(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 255) + '.' +
           std::to_string(address >> 8 & 255) + '.' + std::to_string(address & 255);
}

// Each AS range's edges and the addresses beside them, and random addresses
// of both families, within the ranges and anywhere.
struct AsAddresses {
    std::vector<std::uint32_t> ipv4;
    std::vector<IpAddress> ipv6;
};

// The generator has a fixed seed, so each call gives the same addresses in the same order and a
// failure can be repeated.
AsAddresses AsEdges()
{
    const Result<AsData> data = ParseAsData(AsDataText());
    EXPECT_TRUE(data) << data.Message();
    AsAddresses addresses;
    std::mt19937_64 random(5);
    for (const AsRange<std::uint32_t>& range : data->ranges4) {
        // The width is computed in 64 bits: a range over all of IPv4 would otherwise give
        // 0xFFFFFFFF + 1 = 0 and a division by zero. For a single address the width is 1 and the
        // offset 0.
        const auto inside =
            static_cast<std::uint32_t>(random() % (std::uint64_t{range.last - range.first} + 1));
        addresses.ipv4.insert(addresses.ipv4.end(), {range.first - 1, range.first, range.last, range.last + 1,
                                                     range.first + inside});
    }
    for (const AsRange<IpAddress>& range : data->ranges6) {
        // The last entry changes just the low 8 bits of the first address. For the single address
        // 2a00:: it mostly falls outside the range, which is fine, as the expected answer comes
        // from the text and not from this list.
        addresses.ipv6.insert(addresses.ipv6.end(),
                              {Previous(range.first), range.first, range.last, Next(range.last),
                               IpAddress{range.first.high, range.first.low | (random() & 0xFF)}});
    }
    // The third address of each round keeps 0x2c as its top byte, because the random part is
    // shifted down by 8, so it falls in the range 2c00:: to 2cff:... of AS1039. A fully random
    // IPv6 address would land there about once in 256 times.
    for (int n = 0; n < 500; ++n) {
        addresses.ipv4.push_back(static_cast<std::uint32_t>(random()));
        addresses.ipv6.push_back({random(), random()});
        addresses.ipv6.push_back({0x2c00'0000'0000'0000u | (random() >> 8), random()});
    }
    return addresses;
}

std::vector<std::string> AsInputs()
{
    const AsAddresses addresses = AsEdges();
    std::vector<std::string> inputs;
    for (const std::uint32_t address : addresses.ipv4) {
        inputs.push_back(Dotted(address));
    }
    for (const IpAddress& address : addresses.ipv6) {
        inputs.push_back(FormatAddress6(address));
    }
    return inputs;
}

// Texts to answer: range edges and their neighbours of both families, one
// address in every IPv4 bucket (so that every block of the compiled index is read),
// what is no address, and the AS inputs.
std::vector<std::string> Inputs()
{
    // Besides the edges this has a local address of each family, a text that is no address, and an
    // IPv4 address in its mapped IPv6 form. The order is the same on each call, because the
    // answers of two runs are compared by position.
    std::vector<std::string> inputs = {"1.0.0.0",  "1.0.0.255",   "0.255.255.255", "1.0.1.0",
                                       "8.8.8.8",  "8.8.9.0",     "8.8.7.255",     "127.0.0.1",
                                       "not one",  "2001:4860::", "2001:485f::",   "2001:4861::",
                                       "2a00::ff", "2a00::100",   "::1",           "::ffff:8.8.8.8"};
    for (std::uint32_t bucket = 0; bucket < 65536; bucket += 7) {
        inputs.push_back(std::to_string(bucket >> 8) + '.' + std::to_string(bucket & 255) + ".1.1");
    }
    // Built once and then copied, since the tests call this function many times and parsing the AS
    // text again would give the same list.
    static const std::vector<std::string> asInputs = AsInputs();
    inputs.insert(inputs.end(), asInputs.begin(), asInputs.end());
    return inputs;
}

// What an answer says, in a form to compare: text, codes, range edges and AS.
std::string Said(const std::string& input, const Answer& answer)
{
    // IPv4 edges are written as numbers and IPv6 edges as text. An answer that is not a country
    // has no range to show, and an address without an AS ends in "AS0" and an empty name, so a
    // missing AS is compared too.
    std::string said = input + ' ' + answer.Text();
    if (answer.kind == AnswerKind::Country && answer.Range().IsIPv4()) {
        said += ' ' + std::string(answer.code3) + ' ' + std::to_string(IPv4Number(answer.first)) + '-' +
                std::to_string(IPv4Number(answer.last));
    } else if (answer.kind == AnswerKind::Country) {
        said += ' ' + std::string(answer.code3) + ' ' + FormatAddress6(answer.first) + '-' +
                FormatAddress6(answer.last);
    }
    return said + " AS" + std::to_string(answer.asn) + ' ' + answer.asName;
}

// What the answers say. Every answer is kept until all are given, as a run
// that holds a line's answers does: none may change with a later lookup.
std::vector<std::string> AnswerAll(IndexedDatabase& database)
{
    // A failed lookup ends the loop, which leaves the result shorter than the expected one, so the
    // caller's comparison fails as well.
    std::vector<std::pair<std::string, Answer>> given;
    for (const std::string& input : Inputs()) {
        const Result<Answer> answer = database.Find(input.c_str());
        EXPECT_TRUE(answer) << input << ": " << answer.Message();
        if (!answer) {
            break;
        }
        given.emplace_back(input, *answer);
    }
    std::vector<std::string> answers;
    // The texts are built only after the last lookup. An answer refers to its names rather than
    // holding them, so names from a compiled index must still be readable here even if the run has
    // since gone over to the text.
    for (const auto& [input, answer] : given) {
        answers.push_back(Said(input, answer));
    }
    return answers;
}

// Members not set here keep their defaults, so neither data6.dat nor asn.dat counts as named by
// the user. Without `asn` the run leaves the AS out.
DatabaseFiles FilesOf(std::string data, std::string data6, std::string compiledIndex, std::string asn = {})
{
    DatabaseFiles files;
    files.data = std::move(data);
    files.data6 = std::move(data6);
    files.compiledIndex = std::move(compiledIndex);
    files.asn = std::move(asn);
    return files;
}

// The members depend on their order: files_ is built from dir_, and asIndex_ from files_.asn.
// asIndex_ is worked out once, so a test that points files_.asn elsewhere must work out the new
// index path itself.
class IndexedDatabaseTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    // The three texts are written at once, but no index exists yet, so the first Open() of a test
    // reads the text.
    DatabaseFiles files_ =
        FilesOf(dir_.Write("data.dat", kData), dir_.Write("data6.dat", kData6),
                (dir_.path() / "cache/index.idx").string(), dir_.Write("asn.dat", AsDataText()));
    std::string asIndex_ = CompiledAsIndexFile(dir_.path() / "cache", files_.asn).string();
    std::vector<std::string> notes_;

    // A failed open is recorded as a test failure and gives null. The callback keeps `this`, so
    // the database must not outlive the fixture; the notes it collects stay in notes_ until a test
    // clears them.
    std::unique_ptr<IndexedDatabase> Open(bool withText = false)
    {
        Result<std::unique_ptr<IndexedDatabase>> opened = IndexedDatabase::Open(
            files_, withText, [this](const std::string& note) { notes_.push_back(note); });
        EXPECT_TRUE(opened) << opened.Message();
        return opened ? std::move(*opened) : nullptr;
    }

    // Both compiled indexes written afresh by a run that reads the text.
    void WriteBothIndexes()
    {
        // Both indexes go first, so that Open() cannot take up one that an earlier round damaged
        // or replaced and has to read the text. An ASSERT that fails in here leaves this helper
        // alone, not the test that called it.
        std::filesystem::remove(files_.compiledIndex);
        std::filesystem::remove(asIndex_);
        ASSERT_TRUE(Open()->SaveCompiledIndex());
        ASSERT_TRUE(std::filesystem::exists(files_.compiledIndex) && std::filesystem::exists(asIndex_));
    }
};

// Changes a byte in each 4 KiB from `from` to `to` (of the size) of the file
// at `path`: blocks the header does not cover, found only when read.
void DamageBlocks(const std::string& path, std::size_t from, std::size_t to = 0)
{
    // With `from` 8192 and a file of 20000 bytes, the bytes at 8192, 12288 and 16384 change. The
    // XOR value is not zero, so a byte is sure to differ, and the same call made twice would
    // restore the file. `to` must not exceed the file's size, as the index is not checked.
    std::string bytes = ReadFileBytes(path);
    for (std::size_t at = from; at < (to == 0 ? bytes.size() : to); at += 4096) {
        bytes[at] ^= 0x5A;
    }
    // The length stays as it was, so the damage cannot be told from the size. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the caller opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(IndexedDatabaseTest, CompiledIndexAnswersAsTheText)
{
    // This run finds no index, so its answers come from the text and set what is expected. The
    // same run then writes both indexes for the second Open() below.
    const std::unique_ptr<IndexedDatabase> text = Open();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->CompiledIndexUsed());
    EXPECT_FALSE(text->As()->CompiledIndexUsed());
    const std::vector<std::string> expected = AnswerAll(*text);
    ASSERT_TRUE(text->SaveCompiledIndex());

    const std::unique_ptr<IndexedDatabase> compiled = Open();
    ASSERT_TRUE(compiled);
    EXPECT_TRUE(compiled->CompiledIndexUsed()) << compiled->CompiledIndexState();
    EXPECT_TRUE(compiled->As()->CompiledIndexUsed()) << compiled->As()->CompiledIndexState();
    EXPECT_FALSE(compiled->Text()) << "the text is not read while the compiled index holds";
    EXPECT_EQ(AnswerAll(*compiled), expected);
    EXPECT_TRUE(notes_.empty());

    // The whole AS data (for the networks of an AS) is read when asked for.
    const Result<const AsData*> data = compiled->As()->Data();
    ASSERT_TRUE(data) << data.Message();
    EXPECT_EQ((*data)->ranges4.size(), ParseAsData(AsDataText())->ranges4.size());
    // Data() hands out a pointer to the whole parsed AS data, hence the double dereference. The
    // largest AS number checks that it fits its type without being taken for a special value.
    EXPECT_STREQ(AsLookup::NameOf(**data, 4294967295u), "Top");
    EXPECT_TRUE(compiled->As()->CompiledIndexUsed());
}

TEST_F(IndexedDatabaseTest, DamagedBlockHandsOverToTheText)
{
    const std::vector<std::string> expected = AnswerAll(*Open());
    // One index is damaged per round while the other stays good, which shows that each side goes
    // over to its text on its own.
    for (const std::string& damaged : {files_.compiledIndex, asIndex_}) {
        SCOPED_TRACE(damaged);
        const bool countries = damaged == files_.compiledIndex;
        WriteBothIndexes();
        const std::size_t size = std::filesystem::file_size(damaged);
        // The damage keeps clear of what opening checks: for the countries it covers the middle
        // third of the file, for the AS index all from byte 8192 on, since a `to` of 0 means the
        // end.
        DamageBlocks(damaged, countries ? size / 3 : 8192, countries ? 2 * size / 3 : 0);

        const std::unique_ptr<IndexedDatabase> database = Open();
        ASSERT_TRUE(database->CompiledIndexUsed() && database->As()->CompiledIndexUsed())
            << "the damage is not found when the compiled index is opened";
        EXPECT_EQ(AnswerAll(*database), expected);
        EXPECT_EQ(database->CompiledIndexUsed(), !countries) << "the run went on from the text";
        EXPECT_EQ(database->As()->CompiledIndexUsed(), countries);
        // The countries' text is loaded only when their own index fails; damage in the AS index
        // must not cause that work.
        EXPECT_EQ(database->Text().has_value(), countries);
        // The side that went over now has its text in memory, and saving writes its index again,
        // so the next run finds both good.
        ASSERT_TRUE(database->SaveCompiledIndex());
        const std::unique_ptr<IndexedDatabase> next = Open();
        EXPECT_TRUE(next->CompiledIndexUsed() && next->As()->CompiledIndexUsed())
            << "the run that handed over wrote it anew";
    }

    // A damaged block CRC is found when its group is read, with the countries' block here.
    WriteBothIndexes();
    std::string bytes = ReadFileBytes(files_.compiledIndex);
    // Where the block CRCs begin depends on the number of blocks, so the layout is read from the
    // start of the file first. Here the blocks stay whole and one byte of a stored CRC changes.
    const auto layout = compiled_index_format::Load<compiled_index_format::IndexLayout>(
        reinterpret_cast<const unsigned char*>(bytes.data()));
    bytes.at(compiled_index_format::BlockCrcsAt(layout.blocks)) ^= 0x5A;
    std::ofstream(files_.compiledIndex, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::unique_ptr<IndexedDatabase> database = Open();
    EXPECT_EQ(AnswerAll(*database), expected);
    // A wrong CRC over good data must count as damage just like the reverse, since the reader
    // cannot tell which of the two changed.
    EXPECT_FALSE(database->CompiledIndexUsed()) << database->CompiledIndexState();
    EXPECT_NE(database->CompiledIndexState().find("damaged"), std::string::npos)
        << database->CompiledIndexState();
}

// The direct table of IPv4 (one entry per /18) at its edges: the first and
// the last block, blocks split between segments (one of them at its very
// end, before a gap), ranges of whole blocks, a single address; each range's
// edges, the addresses beside them and the blocks' edges answer as the text.
TEST_F(IndexedDatabaseTest, DirectTableAnswersAsTheTextAtItsEdges)
{
    // A /18 block holds 0x4000 addresses. The second and third range share the block at
    // 0x02000000, the third ending on its last address 0x02003FFF; the fourth fills two blocks;
    // the fifth is one address inside a block; the first and last lie in the table's outermost
    // blocks.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {0x0000'0000u, 0x0000'00FFu}, {0x0200'0000u, 0x0200'1FFFu}, {0x0200'2000u, 0x0200'3FFFu},
        {0x0300'0000u, 0x0300'7FFFu}, {0x0400'0005u, 0x0400'0005u}, {0xFFFF'FF00u, 0xFFFF'FFFFu}};
    std::string data;
    std::vector<std::string> inputs;
    for (const auto& [low, high] : ranges) {
        data += std::to_string(low) + ';' + std::to_string(high) + ";AU;AUS;Australia\n";
        for (const std::uint32_t edge : {low, high}) {
            const std::uint32_t block = edge & ~0x3FFFu;
            for (const std::uint32_t address :
                 {edge - 1, edge, edge + 1, block - 1, block, block + 0x3FFFu}) {
                inputs.push_back(Dotted(address));
            }
        }
    }
    // No asn.dat is passed, so this run is about the countries alone.
    files_ = FilesOf(dir_.Write("edges.dat", data), files_.data6, files_.compiledIndex);
    // Uses the edge list above instead of Inputs(). A failed lookup leaves a text in its place, so
    // later answers keep their positions and the comparison shows which input failed.
    const auto answerAll = [&inputs](IndexedDatabase& database) {
        std::vector<std::string> said;
        for (const std::string& input : inputs) {
            const Result<Answer> answer = database.Find(input.c_str());
            said.push_back(answer ? Said(input, *answer) : input + " failed");
        }
        return said;
    };
    const std::unique_ptr<IndexedDatabase> text = Open();
    const std::vector<std::string> expected = answerAll(*text);
    ASSERT_TRUE(text->SaveCompiledIndex());
    const std::unique_ptr<IndexedDatabase> compiled = Open();
    ASSERT_TRUE(compiled->CompiledIndexUsed()) << compiled->CompiledIndexState();
    EXPECT_EQ(answerAll(*compiled), expected);
    EXPECT_TRUE(compiled->CompiledIndexUsed()) << "no block was found damaged";
}

// Several threads answer parts of a file at once (FindShared): the answers
// are one thread's, also when the compiled AS index turns out damaged under
// them and the text takes over.
TEST_F(IndexedDatabaseTest, ThreadsAnswerAsOneDoes)
{
    // The expected answers come from one thread using Find() on the text, before any index exists.
    const std::vector<std::string> expected = AnswerAll(*Open());
    const std::vector<std::string> inputs = Inputs();
    WriteBothIndexes();
    // The good round has to come first, because the damage stays in the file.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "the compiled AS index damaged" : "both compiled indexes good");
        if (damaged) {
            DamageBlocks(asIndex_, 8192);
        }
        const std::unique_ptr<IndexedDatabase> database = Open();
        ASSERT_TRUE(database->CompiledIndexUsed());
        constexpr std::size_t kThreads = 3;
        // Each thread appends to its own inner vector and the outer one does not grow while they
        // run, so the threads need no lock here and share only the database.
        std::vector<std::vector<std::string>> said(kThreads);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            // `t` is captured by value, as the loop changes it while the threads run. Thread t
            // takes the inputs t, t + 3, t + 6 and so on, so neighbouring inputs, which often need
            // the same block, are answered at the same time.
            threads.emplace_back([&, t] {
                for (std::size_t at = t; at < inputs.size(); at += kThreads) {
                    // No answer is recorded as a text of its own, so it shows up as a difference
                    // below and does not shift the answers after it.
                    const std::optional<Answer> answer = database->FindShared(inputs[at].c_str());
                    said[t].push_back(answer ? Said(inputs[at], *answer) : inputs[at] + ": none");
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::size_t at = 0; at < inputs.size(); ++at) {
            // Undoes the split: input 7 was the third one of thread 1, after 1 and 4, and so lies
            // at said[1][2].
            ASSERT_EQ(said[at % kThreads][at / kThreads], expected[at]);
        }
        EXPECT_EQ(database->As()->CompiledIndexUsed(), !damaged);
    }
}

// Another program may cut the file short, copy other bytes over it or put
// something else in its place while a run answers from it: the answers stay
// the text's, from bytes that were checked, and nothing crashes.
TEST_F(IndexedDatabaseTest, ChangesToTheFileDuringARunChangeNoAnswer)
{
    const std::vector<std::string> expected = AnswerAll(*Open());
    struct Change {
        const char* label;
        std::function<void(const std::string&)> apply;
    };
    // The changes begin at byte 8192 or cut the file to 4096 bytes, except the last, which puts
    // another kind of file at the path. Each one takes the path, so it can be applied to either
    // index.
    const Change changes[] = {
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 4096); }},
        {"other bytes written over it in place",
         [](const std::string& path) {
             // Opening for both reading and writing keeps the contents and the length. A plain
             // output stream would first cut the file to nothing, which is a different change from
             // the one meant here.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             const std::string junk(std::filesystem::file_size(path) - 8192, '\x5A');
             file.seekp(8192);
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"every 40th byte changed in place",
         [](const std::string& path) {
             std::string bytes = ReadFileBytes(path);
             // Flips one bit in each 40 bytes, so a block has many small errors instead of being
             // plainly junk. The loop stops short of the file's last four bytes.
             for (std::size_t at = 8192; at + 4 < bytes.size(); at += 40) {
                 bytes[at] ^= 1;
             }
             // Written over the existing bytes without cutting the file first, so a reader that
             // has it open sees the new bytes at the same length.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         }},
        {"replaced by a FIFO",
         [](const std::string& path) {
             // The path now leads to a different file. A plain open of a FIFO for reading waits
             // until a writer comes, so the next run must notice what it is or it would hang.
             std::filesystem::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const std::string& changed : {files_.compiledIndex, asIndex_}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(changed + ": " + change.label);
            // Each of the eight rounds needs fresh indexes, as the one before left a broken file
            // or a FIFO at the path; removing the path works for both.
            WriteBothIndexes();
            const std::unique_ptr<IndexedDatabase> database = Open();
            ASSERT_TRUE(database->CompiledIndexUsed() && database->As()->CompiledIndexUsed());
            ASSERT_TRUE(database->Find("1.0.0.1"))
                << "a first answer reads part of the file before the change";
            change.apply(changed);
            // Covers the run that was open during the change. The line after it opens the database
            // again, where the changed file is met at opening instead of in the middle of a run.
            EXPECT_EQ(AnswerAll(*database), expected);
            EXPECT_EQ(AnswerAll(*Open()), expected) << "the next run, which finds it changed";
        }
    }
}

TEST_F(IndexedDatabaseTest, HandOverToATextThatNoLongerLoadsFails)
{
    for (const std::string& damaged : {files_.compiledIndex, asIndex_}) {
        SCOPED_TRACE(damaged);
        const bool countries = damaged == files_.compiledIndex;
        const std::string text = countries ? files_.data : files_.asn;
        // Kept because the text is deleted below and the next round needs it to write its indexes.
        const std::string kept = ReadFileBytes(text);
        WriteBothIndexes();
        DamageBlocks(damaged, 8192);
        const std::unique_ptr<IndexedDatabase> database = Open();
        ASSERT_TRUE(database->CompiledIndexUsed() && database->As()->CompiledIndexUsed());
        // Removed after opening, so the open succeeds on the compiled indexes and the missing text
        // matters only when a damaged block sends the run to it.
        std::filesystem::remove(text);

        std::string failure;
        // Inputs whose blocks are good are still answered, so the loop goes on to the first one
        // that fails. If none fails, `failure` stays empty and the comparison below reports it.
        for (const std::string& input : Inputs()) {
            if (const Result<Answer> answer = database->Find(input.c_str()); !answer) {
                failure = answer.Message();
                break;
            }
        }
        // The AS message is taken from loading the missing file directly, so this must run before
        // the text is put back.
        EXPECT_EQ(failure, countries ? "the database " + files_.data +
                                           " did not load: GetFileSize: Error getting log file size"
                                     : "the AS data " + LoadAsData(files_.asn).Message());
        dir_.Write(std::filesystem::path(text).filename(), kept);
    }
}

TEST_F(IndexedDatabaseTest, WritingTheCompiledIndexRemovesWhatAKilledRunLeft)
{
    // The first two names have the same form and differ in age: one is set back two hours below,
    // the other was written just now. The third lacks the "terravox~" part, so it is not taken for
    // a temporary file.
    const std::string old = dir_.Write("cache/.index.idx.terravox~AbC123", "a killed run's compiled index");
    const std::string young = dir_.Write("cache/.index.idx.terravox~XyZ789", "a run writing now");
    const std::string other = dir_.Write("cache/.index.idx.notes", "not a temporary file of ours");
    std::filesystem::last_write_time(old,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(young)) << "another run may still be writing it";
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(files_.compiledIndex));
}

TEST_F(IndexedDatabaseTest, Data6ThatDoesNotLoadIsSaidOnEveryRun)
{
    // A folder in place of data6.dat cannot be read as a file, yet it does not stop the run,
    // because the path was not named by the user.
    std::filesystem::remove(files_.data6);
    std::filesystem::create_directory(files_.data6);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        notes_.clear();
        const std::unique_ptr<IndexedDatabase> database = Open();
        EXPECT_FALSE(database->CompiledIndexUsed());
        ASSERT_EQ(notes_.size(), 1u);
        EXPECT_NE(notes_[0].find("did not load"), std::string::npos);
        // Saving reports success but writes no countries' index. If it wrote one, the second run
        // would answer from it and the note about data6.dat would not be given again.
        ASSERT_TRUE(database->SaveCompiledIndex());
    }
    EXPECT_FALSE(std::filesystem::exists(files_.compiledIndex));
}

// The cache does not only grow: writing a compiled index removes those whose
// data.dat (or asn.dat) is gone and those no run used for 30 days, and nothing
// else.
TEST_F(IndexedDatabaseTest, WritingACompiledIndexPrunesTheCache)
{
    // Works on a copy of files_, so the fixture's own paths stay as they are. It returns the path
    // of an index made from `data` in the shared cache folder.
    auto indexFor = [&](const std::string& data, const std::string& name) {
        DatabaseFiles files = files_;
        files.data = data;
        files.compiledIndex = (dir_.path() / "cache" / name).string();
        Result<std::unique_ptr<IndexedDatabase>> opened =
            IndexedDatabase::Open(files, false, [](const std::string&) {});
        EXPECT_TRUE(opened && (*opened)->SaveCompiledIndex());
        return files.compiledIndex;
    };
    // Each index is written while its database still exists, and the state that makes it removable
    // is set afterwards. A later save may already remove it, which does no harm, as the checks
    // come at the end.
    const std::string gone = indexFor(dir_.Write("gone.dat", kData), "00000000000000aa.idx");
    std::filesystem::remove(dir_.path() / "gone.dat");
    const std::string unused = indexFor(dir_.Write("old.dat", kData), "00000000000000bb.idx");
    // The file's modification time stands for its last use, so moving it back 31 days puts it past
    // the 30-day limit.
    std::filesystem::last_write_time(
        unused, std::filesystem::file_time_type::clock::now() - std::chrono::hours(31 * 24));
    const std::string used = indexFor(dir_.Write("used.dat", kData), "00000000000000cc.idx");
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(31 * 24);
    // Has the right form of name and the same age as the unused index, so its contents are all
    // that can save it.
    const std::string other = dir_.Write("cache/00000000000000dd.idx", "named as ours, but not an index");
    std::filesystem::last_write_time(other, longAgo);
    const std::string killed = dir_.Write("cache/.00000000000000ee.idx.terravox~AbC123", "cut short");
    std::filesystem::last_write_time(killed, longAgo);
    // files_ is changed for one run with an asn.dat that is then deleted, and put back so that the
    // last save runs with the fixture's own files.
    const DatabaseFiles kept = files_;
    files_.asn = dir_.Write("gone-asn.dat", "8.8.8.0;8.8.8.255;1\n");
    files_.compiledIndex = (dir_.path() / "cache/00000000000000ff.idx").string();
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    const std::string goneAs = CompiledAsIndexFile(dir_.path() / "cache", files_.asn).string();
    ASSERT_TRUE(std::filesystem::exists(goneAs));
    std::filesystem::remove(files_.asn);
    files_ = kept;

    // index.idx has not been written yet in this test, so this run reads the text and does write
    // an index, which is what sets off the pruning.
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    EXPECT_FALSE(std::filesystem::exists(goneAs)) << "its asn.dat is gone";
    EXPECT_TRUE(std::filesystem::exists(asIndex_));
    EXPECT_FALSE(std::filesystem::exists(gone)) << "its database is gone";
    EXPECT_FALSE(std::filesystem::exists(unused)) << "no run used it for 31 days";
    EXPECT_TRUE(std::filesystem::exists(used));
    EXPECT_TRUE(std::filesystem::exists(other)) << "only what begins as a compiled index is removed";
    EXPECT_FALSE(std::filesystem::exists(killed)) << "a killed run's index of a database since gone";
    EXPECT_TRUE(std::filesystem::exists(files_.compiledIndex));
}

// A compiled index shows what its database holds: it is no more readable
// than the database, in a cache folder of the user's own, and new files
// follow the umask.
TEST_F(IndexedDatabaseTest, CompiledIndexIsNoMoreReadableThanItsDatabase)
{
    // Masking with perms::all keeps the nine read, write and execute bits and drops set-id and
    // sticky bits, which a file system may add to a folder.
    const auto modeOf = [](const std::string& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    // The two databases get different modes, 0600 and 0640, so an index that took its mode from
    // the wrong one would be caught.
    std::filesystem::permissions(files_.data, perms::owner_read | perms::owner_write);
    std::filesystem::permissions(files_.asn, perms(0640));
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    EXPECT_EQ(modeOf(files_.compiledIndex), perms::owner_read | perms::owner_write);
    EXPECT_EQ(modeOf(asIndex_), perms::owner_read | perms::owner_write | perms::group_read) << "asn.dat's";
    EXPECT_EQ(modeOf(std::filesystem::path(files_.compiledIndex).parent_path()), perms::owner_all);

    std::filesystem::permissions(files_.data, perms(0644));
    std::filesystem::permissions(files_.asn, perms(0644));
    // The indexes must be written anew to show the effect of the new modes and the umask.
    std::filesystem::remove(files_.compiledIndex);
    std::filesystem::remove(asIndex_);
    // With data files of mode 0644 and a umask of 077 the result must be 0644 & ~077 = 0600. The
    // umask belongs to the whole process, so the outcome is kept in `saved` and the umask put back
    // before an ASSERT can leave the test.
    const mode_t before = ::umask(077);
    const bool saved = static_cast<bool>(Open()->SaveCompiledIndex());
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(files_.compiledIndex), perms::owner_read | perms::owner_write) << "the umask holds";
    EXPECT_EQ(modeOf(asIndex_), perms::owner_read | perms::owner_write);
}

// The name is the same in every build and on every machine: an upgrade
// finds the indexes the release before wrote.
TEST(CompiledIndexFile, IsNamedByAStableHashOfBothPaths)
{
    // The expected name is written out, so a change to the hash fails here. Such a change would
    // leave existing indexes unfound under their old names. The name is 16 hex digits, 64 bits.
    EXPECT_EQ(CompiledIndexFile("/cache", "/a/data.dat", "/a/data6.dat"), "/cache/de06bd1ae9e5dfab.idx");
    EXPECT_NE(CompiledIndexFile("/cache", "/a/data.dat", "/b/data6.dat"),
              CompiledIndexFile("/cache", "/a/data.dat", "/a/data6.dat"));
    // The AS index is named from the path of asn.dat alone, so runs with different country
    // databases share it.
    EXPECT_EQ(CompiledAsIndexFile("/cache", "/a/asn.dat"), "/cache/94d7e2deb52d304b.idx");
}

TEST_F(IndexedDatabaseTest, UsingACompiledIndexKeepsItInTheCache)
{
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    // 29 days is just inside the 30-day limit, so the indexes are old but would not be pruned yet.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(29 * 24);
    std::filesystem::last_write_time(files_.compiledIndex, old);
    std::filesystem::last_write_time(asIndex_, old);
    const std::unique_ptr<IndexedDatabase> database = Open();
    ASSERT_TRUE(database->CompiledIndexUsed() && database->As()->CompiledIndexUsed());
    // Opening alone must renew the time; no lookup or save comes before this check. The margin of
    // a day keeps coarse file times from mattering.
    EXPECT_GT(std::filesystem::last_write_time(files_.compiledIndex), old + std::chrono::hours(24));
    EXPECT_GT(std::filesystem::last_write_time(asIndex_), old + std::chrono::hours(24));
}

TEST_F(IndexedDatabaseTest, EachFailureSaysWhichFileAndWhy)
{
    struct Case {
        const char* label;
        DatabaseFiles files;
        const char* failure;  // after the file's path; nullptr: it opens
        const char* note;     // after the file's path
    };
    const std::string missing = (dir_.path() / "missing.dat").string();
    // Holds a comment and no record, so the file can be read but gives no ranges.
    const std::string empty = dir_.Write("empty.dat", "# nothing\n");
    const std::string folder = (dir_.path() / "cache").string();
    std::filesystem::create_directories(folder);
    // The bool after data6 says whether that path was named: where it is true, the missing file
    // fails the open; where it is false, the folder gives a note. The compiled index path is empty
    // in all cases, so none is answered from a cache.
    const Case cases[] = {
        {"data.dat missing",
         {missing, files_.data6, false, {}, {}, false},
         " did not load: GetFileSize: Error getting log file size",
         nullptr},
        {"data.dat without ranges",
         {empty, files_.data6, false, {}, {}, false},
         " did not load: it holds no ranges",
         nullptr},
        {"named data6.dat missing",
         {files_.data, missing, true, {}, {}, false},
         " did not load: No such file or directory",
         nullptr},
        {"default data6.dat a folder",
         {files_.data, folder, false, {}, {}, false},
         nullptr,
         " did not load: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        notes_.clear();
        Result<std::unique_ptr<IndexedDatabase>> opened = IndexedDatabase::Open(
            c.files, false, [this](const std::string& note) { notes_.push_back(note); });
        if (c.failure != nullptr) {
            ASSERT_FALSE(opened);
            // Only a part of the message is looked for, as the file's path before it differs from
            // run to run.
            EXPECT_NE(opened.Message().find(c.failure), std::string::npos) << opened.Message();
        } else {
            ASSERT_TRUE(opened) << opened.Message();
            ASSERT_EQ(notes_.size(), 1u);
            EXPECT_EQ(notes_[0], "the IPv6 database " + c.files.data6 + c.note);
            EXPECT_STREQ((*opened)->Find("8.8.8.8")->Text(), "United States") << "IPv4 answers all the same";
        }
    }
}

TEST_F(IndexedDatabaseTest, AnswersCarryTheirAsWhenTheRunAsksForIt)
{
    // Overwrites the fixture's asn.dat at the same path, so files_ and asIndex_ still fit.
    files_.asn = dir_.Write("asn.dat",
                            "AS15169;GOOGLE\n8.8.8.0;8.8.8.255;15169\n2001:4860::;2001:4860::ffff;15169\n"
                            "9.0.0.0;9.0.0.0;7\n");
    // The first round finds no index and reads the text; the save at its end is what lets the
    // second round, with the same cases, use the compiled indexes.
    for (bool compiled : {false, true}) {
        SCOPED_TRACE(compiled ? "from the compiled index" : "from the text");
        auto opened = IndexedDatabase::Open(files_, false, [](const std::string&) {});
        ASSERT_TRUE(opened) << opened.Message();
        ASSERT_EQ((*opened)->CompiledIndexUsed(), compiled);
        ASSERT_EQ((*opened)->As()->CompiledIndexUsed(), compiled);
        const struct {
            const char* text;
            std::uint32_t asn;
            const char* name;
        } cases[] = {{"8.8.8.8", 15169, "GOOGLE"},
                     {"::ffff:8.8.8.255", 15169, "GOOGLE"},
                     {"2001:4860::1", 15169, "GOOGLE"},
                     {"9.0.0.0", 7, ""},
                     {"8.8.9.0", 0, ""},
                     {"127.0.0.1", 0, ""}};
        for (const auto& c : cases) {
            const Result<Answer> answer = (*opened)->Find(c.text);
            ASSERT_TRUE(answer) << answer.Message();
            EXPECT_EQ(answer->asn, c.asn) << c.text;
            EXPECT_STREQ(answer->asName, c.name) << c.text;
        }
        ASSERT_TRUE((*opened)->SaveCompiledIndex());
    }

    dir_.Write("asn.dat", "8.8.8.0;8.8.8.255;15169\n8.8.8.9;8.8.8.9;1\n");
    auto opened = IndexedDatabase::Open(files_, false, [](const std::string&) {});
    ASSERT_TRUE(opened) << "countries are answered without the AS data that does not load";
    EXPECT_EQ((*opened)->As(), nullptr);
    EXPECT_NE((*opened)->AsState().find("line 2: the range does not begin"), std::string::npos);
    // The country is still answered, with 0 for the AS, as for an address that has none.
    EXPECT_EQ((*opened)->Find("8.8.8.8")->asn, 0u);
    // The same bad file now makes the open fail, because a user who names a file should not get
    // answers that silently lack it.
    files_.asnNamed = true;
    opened = IndexedDatabase::Open(files_, false, [](const std::string&) {});
    ASSERT_FALSE(opened) << "a named one must load";
    EXPECT_EQ(opened.Message(), "the AS data " + files_.asn +
                                    ": line 2: the range does not begin after the range "
                                    "before it: \"8.8.8.9;8.8.8.9;1\"");
}

// The compiled AS index has a life of its own: a run that does not ask for
// the AS neither opens nor writes it, a changed asn.dat is read from its
// text while the compiled index still answers the countries, and a run
// without a cache (--no-cache) leaves none.
TEST_F(IndexedDatabaseTest, CompiledAsIndexFollowsItsOwnFile)
{
    // Kept so that the AS can be asked for again after the run without it.
    DatabaseFiles withAs = files_;
    files_.asn.clear();
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    EXPECT_FALSE(std::filesystem::exists(asIndex_)) << "a run without the AS";
    files_ = withAs;
    std::unique_ptr<IndexedDatabase> database = Open();
    EXPECT_TRUE(database->CompiledIndexUsed());
    // The countries come from their index while the AS is read from asn.dat, so the save that
    // follows has only the AS index to write.
    EXPECT_FALSE(database->As()->CompiledIndexUsed());
    ASSERT_TRUE(database->SaveCompiledIndex());
    EXPECT_FALSE(database->Text()) << "the AS is written without reading the countries' text";
    ASSERT_TRUE(std::filesystem::exists(asIndex_));

    // The index on disk now belongs to the earlier contents. The state must say why it was passed
    // over, and the answer must show the new AS9.
    dir_.Write("asn.dat", "AS9;NINE\n8.8.8.0;8.8.8.255;9\n");
    database = Open();
    EXPECT_TRUE(database->CompiledIndexUsed());
    EXPECT_EQ(database->As()->CompiledIndexState(), asIndex_ + " (not used: made from other files)");
    EXPECT_EQ(Said("8.8.8.8", *database->Find("8.8.8.8")),
              "8.8.8.8 United States USA 134744064-134744319 AS9 NINE");
    // The file changes after `database` has read it. What that run holds in memory no longer
    // matches the file, so saving succeeds without leaving an index that a later run would accept.
    dir_.Write("asn.dat", "AS9;NINE\n8.8.8.0;8.8.8.255;9\n8.8.9.0;8.8.9.0;9\n");
    ASSERT_TRUE(database->SaveCompiledIndex());
    EXPECT_FALSE(Open()->As()->CompiledIndexUsed()) << "not written from a text that changed since";
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    database = Open();
    EXPECT_TRUE(database->As()->CompiledIndexUsed());
    // This address is only in the line added last, so the answer proves that the index was made
    // from the newest text.
    EXPECT_EQ(database->Find("8.8.9.0")->asn, 9u);

    std::filesystem::remove(asIndex_);
    // An empty path for the countries' index means no cache folder, and that turns off the AS
    // index as well.
    files_.compiledIndex.clear();
    database = Open();
    EXPECT_EQ(database->As()->CompiledIndexState(), "none (no cache folder)");
    ASSERT_TRUE(database->SaveCompiledIndex());
    EXPECT_FALSE(std::filesystem::exists(asIndex_));
}

// AsLookup on its own: the compiled AS index gives each address's AS, name
// and range as the text does, and the number and name alone alike.
TEST_F(IndexedDatabaseTest, CompiledAsIndexGivesTheTextsRanges)
{
    WriteBothIndexes();
    // Opened without an index path, the first lookup reads the text and gives the expected answers
    // for the second.
    const Result<std::unique_ptr<AsLookup>> text = AsLookup::Open(files_.asn);
    const Result<std::unique_ptr<AsLookup>> compiled = AsLookup::Open(files_.asn, asIndex_, false);
    ASSERT_TRUE(text && compiled);
    ASSERT_TRUE((*compiled)->CompiledIndexUsed()) << (*compiled)->CompiledIndexState();
    // A failed result on either side counts as different. The names are compared by content, since
    // the two lookups hold their own copies at different addresses.
    const auto same = [](const Result<AsAnswer>& a, const Result<AsAnswer>& b, bool range) {
        return a && b && a->asn == b->asn && std::string_view(a->name) == b->name &&
               (!range || (a->first == b->first && a->last == b->last));
    };
    const AsAddresses addresses = AsEdges();
    std::vector<IpAddress> all;
    for (const std::uint32_t address : addresses.ipv4) {
        // Find takes one address type for both families, so IPv4 addresses go in mapped form, as
        // ::ffff:a.b.c.d.
        all.push_back(MappedIPv4(address));
    }
    all.insert(all.end(), addresses.ipv6.begin(), addresses.ipv6.end());
    for (const IpAddress& address : all) {
        // The expected answer is asked for with its range, so it can serve both comparisons; the
        // one without the range ignores the edges.
        const Result<AsAnswer> expected = (*text)->Find(address, true);
        EXPECT_TRUE(same((*compiled)->Find(address, true), expected, true)) << AddressText(address);
        EXPECT_TRUE(same((*compiled)->Find(address), expected, false)) << AddressText(address);
    }
    EXPECT_EQ((*compiled)->Find(MappedIPv4(0xFFFFFFFFu), true)->first, MappedIPv4(0xFFFFFF00u));
    EXPECT_EQ((*compiled)->Find(kLastAddress, true)->last, kLastAddress)
        << "the last segment's range ends at the top";
    // Had a block been found damaged, the lookup would have gone over to the text and the
    // comparisons above would have set the text against itself.
    EXPECT_TRUE((*compiled)->CompiledIndexUsed());
}

}  // namespace
