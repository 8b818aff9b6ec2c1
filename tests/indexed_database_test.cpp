// The database a batch of lookups uses: the same answers from the text and
// from the compiled index, a hand-over to the text when a block of the compiled index
// turns out damaged in the middle of a run, and the messages of each failure.
#include "database/indexed_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/address_text.h"
#include "database/compiled_index_cache.h"
#include "test_support.h"

namespace {

const char kData[] =
    "16777216;16777471;AU;AUS;Australia\n"
    "134744064;134744319;US;USA;United States\n"
    "134744064;134744319;SH;SHD;Shadowed\n";
// The first range fills 2001:4860::/32, so 2001:485f:: and 2001:4861:: fall outside it. The second
// is only 256 addresses long, which makes 2a00::100 the first address past its end.
const char kData6[] =
    "2001:4860::;2001:4860:ffff:ffff:ffff:ffff:ffff:ffff;US;USA;United States\n"
    "2a00::;2a00::ff;DE;DEU;Germany\n";

// Texts to answer: range edges and their neighbours of both families, one
// address in every IPv4 bucket (so that every block of the compiled index is read),
// and what is no address.
std::vector<std::string> Inputs()
{
    std::vector<std::string> inputs = {"1.0.0.0",  "1.0.0.255",   "0.255.255.255", "1.0.1.0",
                                       "8.8.8.8",  "8.8.9.0",     "8.8.7.255",     "127.0.0.1",
                                       "not one",  "2001:4860::", "2001:485f::",   "2001:4861::",
                                       "2a00::ff", "2a00::100",   "::1",           "::ffff:8.8.8.8"};
    for (std::uint32_t bucket = 0; bucket < 65536; bucket += 7) {
        inputs.push_back(std::to_string(bucket >> 8) + '.' + std::to_string(bucket & 255) + ".1.1");
    }
    return inputs;
}

// What the answers say, in a form to compare: text, codes and range edges.
// Every answer is kept until all are given, as a run that holds a line's
// answers does: none may change with a later lookup.
std::vector<std::string> AnswerAll(IndexedDatabase& database)
{
    // Turning answers into text waits for the second loop. If it were done here, an answer that a
    // later lookup or a hand-over to the text had spoilt would already have been copied out, and
    // the damage would go unseen.
    std::vector<std::pair<std::string, Answer>> given;
    for (const std::string& input : Inputs()) {
        const std::optional<Answer> answer = database.Find(input.c_str());
        // EXPECT and a break stand in for ASSERT, which cannot be used in a function that returns
        // a value. After a failed lookup the list comes back short, so comparing it with a full
        // one fails as well.
        EXPECT_TRUE(answer) << input << ": " << database.FailureMessage();
        if (!answer) {
            break;
        }
        given.emplace_back(input, *answer);
    }
    std::vector<std::string> answers;
    for (const auto& [input, answer] : given) {
        std::string said = input + ' ' + answer.Text();
        if (answer.kind == AnswerKind::Country && !answer.ipv6) {
            said += ' ' + std::string(answer.code3) + ' ' + std::to_string(answer.Low()) + '-' +
                    std::to_string(answer.High());
        } else if (answer.kind == AnswerKind::Country) {
            said += ' ' + std::string(answer.code3) + ' ' + FormatAddress6(answer.first) + '-' +
                    FormatAddress6(answer.last);
        }
        answers.push_back(said);
    }
    return answers;
}

// The members are set by name, so those not mentioned, such as the AS data's path, keep their
// defaults until a test sets them.
DatabaseFiles FilesOf(std::string data, std::string data6, std::string compiledIndex)
{
    DatabaseFiles files;
    files.data = std::move(data);
    files.data6 = std::move(data6);
    files.compiledIndex = std::move(compiledIndex);
    return files;
}

// Every test gets a new folder with both texts and no compiled index, so its first Open() answers
// from the text. Calling Open() again plays the part of another run of the program over the same
// files.
class IndexedDatabaseTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    // This initialiser writes into dir_, so dir_ has to stay declared above it: members are
    // initialised in order of declaration. The index path is only a name at this point;
    // SaveCompiledIndex() is what creates the file and its folder.
    DatabaseFiles files_ = FilesOf(dir_.Write("data.dat", kData), dir_.Write("data6.dat", kData6),
                                   (dir_.path() / "cache/index.idx").string());
    std::vector<std::string> notes_;

    // Notes from successive calls pile up in notes_, so a test that counts them per run clears it
    // first. A failed open is recorded and gives nullptr, which lets the caller decide whether to
    // stop.
    std::unique_ptr<IndexedDatabase> Open(bool withText = false)
    {
        Result<std::unique_ptr<IndexedDatabase>> opened = IndexedDatabase::Open(
            files_, withText, [this](const std::string& note) { notes_.push_back(note); });
        EXPECT_TRUE(opened) << opened.Message();
        return opened ? std::move(*opened) : nullptr;
    }
};

TEST_F(IndexedDatabaseTest, CompiledIndexAnswersAsTheText)
{
    const std::unique_ptr<IndexedDatabase> text = Open();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->CompiledIndexUsed());
    const std::vector<std::string> expected = AnswerAll(*text);
    ASSERT_TRUE(text->SaveCompiledIndex());

    const std::unique_ptr<IndexedDatabase> compiled = Open();
    ASSERT_TRUE(compiled);
    EXPECT_TRUE(compiled->CompiledIndexUsed()) << compiled->CompiledIndexState();
    EXPECT_EQ(compiled->Text(), nullptr) << "the text is not read while the compiled index holds";
    EXPECT_EQ(AnswerAll(*compiled), expected);
    EXPECT_TRUE(notes_.empty());
}

TEST_F(IndexedDatabaseTest, DamagedBlockHandsOverToTheText)
{
    // The expected answers are taken before an index is saved, so they come from the text and do
    // not depend on the format under test.
    const std::vector<std::string> expected = AnswerAll(*Open());
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    std::string compiled = ReadFileBytes(files_.compiledIndex);
    // Only the middle third is touched, one byte in every 4096, which leaves the start of the file
    // intact so that it still opens. XOR with a value other than zero is certain to change the
    // byte.
    for (std::size_t at = compiled.size() / 3; at < 2 * compiled.size() / 3; at += 4096) {
        compiled[at] ^= 0x5A;  // blocks the header does not cover, found only when read
    }
    dir_.Write("cache/index.idx", compiled);

    const std::unique_ptr<IndexedDatabase> database = Open();
    ASSERT_TRUE(database->CompiledIndexUsed()) << "the damage is not found when the compiled is opened";
    EXPECT_EQ(AnswerAll(*database), expected);
    // This is the same object that reported true before AnswerAll, so the switch happened between
    // two lookups, and the answers given before it had to stay valid after it.
    EXPECT_FALSE(database->CompiledIndexUsed()) << "the run went on from the text";
    ASSERT_NE(database->Text(), nullptr);
}

// Another program may cut the file short, copy other bytes over it or put
// something else in its place while a run answers from it: the answers stay
// the text's, from bytes that were checked, and nothing crashes.
TEST_F(IndexedDatabaseTest, ChangesToTheFileDuringARunChangeNoAnswer)
{
    const std::vector<std::string> expected = AnswerAll(*Open());
    // A change gets the path of the index and is applied while a database opened from that file is
    // still in use.
    struct Change {
        const char* label;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 4096); }},
        {"other bytes written over it in place",
         [](const std::string& path) {
             // Opening with both in and out keeps the existing file and its length; out alone
             // would truncate it first. The bytes therefore change underneath the run that has the
             // file open.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // The index has to be longer than 8192 bytes here, since the subtraction is unsigned
             // and would wrap round to a huge length otherwise.
             const std::string junk(std::filesystem::file_size(path) - 8192, '\x5A');
             file.seekp(8192);
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"every country index changed in place",
         [](const std::string& path) {
             // Flipping the lowest bit turns a byte of 2 into 3, a value that can still look
             // plausible, so a check that values are within range would not be enough to notice
             // it. The length stays the same too.
             std::string bytes = ReadFileBytes(path);
             for (std::size_t at = 8192; at + 4 < bytes.size(); at += 40) {
                 bytes[at] ^= 1;
             }
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         }},
        {"replaced by a FIFO",
         [](const std::string& path) {
             // Opening a FIFO for reading normally waits for a writer, and none comes here. The
             // next run, which finds it at the index's path, must therefore not open it in a way
             // that blocks, or the test hangs.
             std::filesystem::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        // The round before left a spoilt index or a FIFO at this path. Removing it makes the next
        // Open() start from the text and save a whole index for this round.
        std::filesystem::remove(files_.compiledIndex);
        ASSERT_TRUE(Open()->SaveCompiledIndex());
        const std::unique_ptr<IndexedDatabase> database = Open();
        ASSERT_TRUE(database->CompiledIndexUsed());
        ASSERT_TRUE(database->Find("1.0.0.1")) << "a first answer reads part of the file before the change";
        change.apply(files_.compiledIndex);
        EXPECT_EQ(AnswerAll(*database), expected);
        EXPECT_EQ(AnswerAll(*Open()), expected) << "the next run, which finds it changed";
    }
}

TEST_F(IndexedDatabaseTest, HandOverToATextThatNoLongerLoadsFails)
{
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    std::string compiled = ReadFileBytes(files_.compiledIndex);
    // The damage runs from byte 8192 to the end, so the lookups below are bound to meet it, while
    // the index must still open.
    for (std::size_t at = 8192; at < compiled.size(); at += 4096) {
        compiled[at] ^= 0x5A;
    }
    dir_.Write("cache/index.idx", compiled);
    const std::unique_ptr<IndexedDatabase> database = Open();
    ASSERT_TRUE(database->CompiledIndexUsed());
    // The text is removed only after the index was accepted. The run has not needed data.dat so
    // far, and the first damaged block sends it to a file that is gone.
    std::filesystem::remove(files_.data);

    // Lookups that touch no damaged block may still succeed, so the loop goes on to the first
    // failure and does not expect a particular input to fail.
    bool failed = false;
    for (const std::string& input : Inputs()) {
        if (!database->Find(input.c_str())) {
            failed = true;
            break;
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(database->FailureMessage(),
              "the database " + files_.data + " did not load: GetFileSize: Error getting log file size");
}

TEST_F(IndexedDatabaseTest, WritingTheCompiledIndexRemovesWhatAKilledRunLeft)
{
    // A temporary file is named by a dot, the index's name, ".terravox~" and a suffix. Age tells a
    // leftover from one being written: the test puts the limit somewhere between just written and
    // two hours old.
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
    // A folder in place of data6.dat exists but cannot be read as a file. As it was not named by
    // the user, the run goes on with IPv4 and a note.
    std::filesystem::remove(files_.data6);
    std::filesystem::create_directory(files_.data6);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        notes_.clear();
        const std::unique_ptr<IndexedDatabase> database = Open();
        EXPECT_FALSE(database->CompiledIndexUsed());
        ASSERT_EQ(notes_.size(), 1u);
        EXPECT_NE(notes_[0].find("did not load"), std::string::npos);
        // Saving reports success yet leaves no file, as the last check shows. An index saved
        // without the IPv6 ranges would let the second run open it and say nothing of the failure.
        ASSERT_TRUE(database->SaveCompiledIndex());
    }
    EXPECT_FALSE(std::filesystem::exists(files_.compiledIndex));
}

// The cache does not only grow: writing a compiled index removes those whose
// data.dat is gone and those no run used for 30 days, and nothing else.
TEST_F(IndexedDatabaseTest, WritingACompiledIndexPrunesTheCache)
{
    // Builds a real index for another data.dat in the shared cache folder. Its save prunes too, so
    // "gone" and "unused" may already have been removed by a later call; the files written by hand
    // further down meet only the final save.
    auto indexFor = [&](const std::string& data, const std::string& name) {
        DatabaseFiles files = files_;
        files.data = data;
        files.compiledIndex = (dir_.path() / "cache" / name).string();
        Result<std::unique_ptr<IndexedDatabase>> opened =
            IndexedDatabase::Open(files, false, [](const std::string&) {});
        EXPECT_TRUE(opened && (*opened)->SaveCompiledIndex());
        return files.compiledIndex;
    };
    const std::string gone = indexFor(dir_.Write("gone.dat", kData), "00000000000000aa.idx");
    std::filesystem::remove(dir_.path() / "gone.dat");
    const std::string unused = indexFor(dir_.Write("old.dat", kData), "00000000000000bb.idx");
    std::filesystem::last_write_time(
        unused, std::filesystem::file_time_type::clock::now() - std::chrono::hours(31 * 24));
    const std::string used = indexFor(dir_.Write("used.dat", kData), "00000000000000cc.idx");
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(31 * 24);
    // Old enough to be pruned and named like an index, it differs from "unused" in its content
    // alone, so the name and age must not be enough for removal.
    const std::string other = dir_.Write("cache/00000000000000dd.idx", "named as ours, but not an index");
    std::filesystem::last_write_time(other, longAgo);
    const std::string killed = dir_.Write("cache/.00000000000000ee.idx.terravox~AbC123", "cut short");
    std::filesystem::last_write_time(killed, longAgo);

    ASSERT_TRUE(Open()->SaveCompiledIndex());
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
    // The mask drops everything but the mode bits, so the result can be compared with a plain set
    // of permissions.
    const auto modeOf = [](const std::string& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    std::filesystem::permissions(files_.data, perms::owner_read | perms::owner_write);
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    EXPECT_EQ(modeOf(files_.compiledIndex), perms::owner_read | perms::owner_write);
    EXPECT_EQ(modeOf(std::filesystem::path(files_.compiledIndex).parent_path()), perms::owner_all);

    std::filesystem::permissions(files_.data, perms(0644));
    // Without this the file saved under the first settings would still be there, and its 0600
    // could pass for the result of the umask.
    std::filesystem::remove(files_.compiledIndex);
    // A umask of 077 takes the database's 0644 down to 0600. It belongs to the whole process, so
    // the result is kept in a variable and the old mask restored before an ASSERT can leave the
    // test.
    const mode_t before = ::umask(077);
    const bool saved = static_cast<bool>(Open()->SaveCompiledIndex());
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(files_.compiledIndex), perms::owner_read | perms::owner_write) << "the umask holds";
}

// The name is the same in every build and on every machine: an upgrade
// finds the indexes the release before wrote.
TEST(CompiledIndexFile, IsNamedByAStableHashOfBothPaths)
{
    // The literal pins the hash: if it changes, indexes already in users' caches are no longer
    // found. The second check changes only the data6.dat path, which must count as well.
    EXPECT_EQ(CompiledIndexFile("/cache", "/a/data.dat", "/a/data6.dat"), "/cache/de06bd1ae9e5dfab.idx");
    EXPECT_NE(CompiledIndexFile("/cache", "/a/data.dat", "/b/data6.dat"),
              CompiledIndexFile("/cache", "/a/data.dat", "/a/data6.dat"));
}

TEST_F(IndexedDatabaseTest, UsingACompiledIndexKeepsItInTheCache)
{
    ASSERT_TRUE(Open()->SaveCompiledIndex());
    // 29 days is just inside the 30 that pruning allows. Opening the index must move its time
    // forward, since that time is how pruning tells when it was last used; a day's margin avoids
    // comparing with the exact present.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(29 * 24);
    std::filesystem::last_write_time(files_.compiledIndex, old);
    ASSERT_TRUE(Open()->CompiledIndexUsed());
    EXPECT_GT(std::filesystem::last_write_time(files_.compiledIndex), old + std::chrono::hours(24));
}

TEST_F(IndexedDatabaseTest, EachFailureSaysWhichFileAndWhy)
{
    // The third member of files tells whether data6.dat was named by the user. It decides what an
    // IPv6 database that does not load means: a failure to open when true, a note when false.
    struct Case {
        const char* label;
        DatabaseFiles files;
        const char* failure;  // after the file's path; nullptr: it opens
        const char* note;     // after the file's path
    };
    const std::string missing = (dir_.path() / "missing.dat").string();
    const std::string empty = dir_.Write("empty.dat", "# nothing\n");
    // The cache folder serves as a path that exists but is no regular file. It has to be created
    // here because this test saves no index.
    const std::string folder = (dir_.path() / "cache").string();
    std::filesystem::create_directories(folder);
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
            // The reason is looked for anywhere in the message, while the note below is compared
            // whole, path included.
            ASSERT_FALSE(opened);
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
    // The first line names an AS and the others give a range and its AS number. AS 7 has no line
    // with a name, so its name must come back empty, not null.
    files_.asn = dir_.Write("asn.dat",
                            "AS15169;GOOGLE\n8.8.8.0;8.8.8.255;15169\n2001:4860::;2001:4860::ffff;15169\n"
                            "9.0.0.0;9.0.0.0;7\n");
    // The order matters: the first pass finds no index and saves one at its end, which the second
    // pass then opens.
    for (bool compiled : {false, true}) {
        SCOPED_TRACE(compiled ? "from the compiled index" : "from the text");
        auto opened = IndexedDatabase::Open(files_, false, [](const std::string&) {});
        ASSERT_TRUE(opened) << opened.Message();
        ASSERT_EQ((*opened)->CompiledIndexUsed(), compiled);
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
            const std::optional<Answer> answer = (*opened)->Find(c.text);
            ASSERT_TRUE(answer);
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
    EXPECT_EQ((*opened)->Find("8.8.8.8")->asn, 0u);
    // The file is unchanged; this flag alone turns the state reported above into a failure to
    // open.
    files_.asnNamed = true;
    opened = IndexedDatabase::Open(files_, false, [](const std::string&) {});
    ASSERT_FALSE(opened) << "a named one must load";
    EXPECT_EQ(opened.Message(), "the AS data " + files_.asn +
                                    ": line 2: the range does not begin after the range "
                                    "before it: \"8.8.8.9;8.8.8.9;1\"");
}

}  // namespace
