// Hostile data files: every file of database/tests/data/bad, plus the ones that cannot
// be committed (a FIFO, a directory, a sparse 2 GiB file, a symlink loop, a
// device, a million lines), each with the outcome it must have. Whatever
// loads must be exactly what an independent reading of the bytes gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "database/database.h"
#include "tests/reference.h"
#include "tests/test_support.h"

namespace {

// Loads one input per row through LoadPaths and checks the returned count, the text on standard
// output and the records in the list. Inputs come from the folder or are made by MakeSpecial in a
// scratch directory, as IsSpecial decides. Records are compared field by field with what the
// reference reader makes of the same bytes, so the table needs to state only counts and a few
// telling names.
const std::filesystem::path kBadInputs = TERRAVOX_BAD_INPUTS_DIR;

// An empty message marks an input that loads, and the test reads the file's bytes a second time
// only then. A count of -1 takes the number of lines from the reference reader.
struct Outcome : LabeledCase {
    std::string file;                // in kBadInputs, or made by MakeSpecial
    std::int32_t count;              // what LoadPaths returns
    std::string message;             // what it writes to standard output
    std::vector<std::string> names;  // names of the first records, when they show the point
};

// Makes the inputs that cannot be committed; returns the path to load.
std::string MakeSpecial(const ScratchDir& dir, const std::string& name)
{
    const std::string path = (dir.path() / name).string();
    if (name == "fifo") {
        // EXPECT is used in this function because gtest's ASSERT returns without a value, which a
        // function that returns a string cannot do.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (name == "directory") {
        std::filesystem::create_directory(path);
    } else if (name == "sparse-2gib.dat") {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        // 2^31 bytes is one more than a signed 32-bit size can hold. Extending the empty file
        // writes no data.
        EXPECT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
        ::close(fd);
    } else if (name == "symlink-loop") {
        // The link points to itself, so opening it fails instead of reaching a file.
        EXPECT_EQ(::symlink(path.c_str(), path.c_str()), 0);
    } else if (name == "million-lines.dat") {
        std::string text;
        // A line has at most 34 bytes, so the text fits without growing again.
        text.reserve(40'000'000);
        for (std::uint32_t i = 0; i < 1'000'000; ++i) {
            // The ranges lie end to end, and the last ends at 999999 * 4000 + 3999 = 3999999999,
            // still below 2^32, so the unsigned sums do not wrap.
            text += std::to_string(i * 4000u) + ';' + std::to_string(i * 4000u + 3999u) + ";AA;AAA;Name\n";
        }
        dir.Write(name, text);
    } else if (name == "/dev/null" || name == "missing.dat") {
        // Nothing is made for these two: the device exists already, and the missing file must stay
        // missing.
        return name == "/dev/null" ? name : path;
    }
    return path;
}

// A special input needs its name here, a branch in MakeSpecial and a row in Outcomes; without the
// name here it is looked for in the folder.
bool IsSpecial(const std::string& file)
{
    static const std::set<std::string> kSpecial = {"fifo",         "directory",         "sparse-2gib.dat",
                                                   "symlink-loop", "million-lines.dat", "/dev/null",
                                                   "missing.dat"};
    return kSpecial.count(file) != 0;
}

const std::vector<Outcome>& Outcomes()
{
    // This loader is more lenient than the one for data6.dat: a line with missing fields or with
    // its low number above its high one still makes a record.
    static const std::vector<Outcome> outcomes = {
        {"EmptyFile", "empty.dat", 0, "", {}},
        {"OnlyCommentsAndBlankLines", "comments-only.dat", 0, "", {}},
        {"TenThousandCharacterName", "long-name.dat", 2, "", {std::string(99, 'n'), "Two"}},
        {"ShortAndLongCodes", "short-codes.dat", 3, "", {"", "", ""}},
        {"MissingFields", "missing-fields.dat", 4, "", {"", "", "", ""}},
        {"SemicolonsInOddPlaces", "semicolons-in-odd-places.dat", 5, "", {"", "", "", "", ""}},
        {"SignsAndNumbersPast32Bits", "signs-and-overflow.dat", 5, "", {"", "Plus", "", "", ""}},
        {"LowAboveHigh", "low-above-high.dat", 1, "", {"Inverted"}},
        {"CrOnlyLineEnds", "cr-only.dat", 1, "", {"One\r3"}},
        {"CrLfLineEnds", "crlf.dat", 2, "", {"One", "Two"}},
        {"Utf8ByteOrderMark", "utf8-bom.dat", 2, "", {"", "Two"}},
        {"ZeroBytes", "nul-bytes.dat", 2, "", {"On", "Three"}},
        {"TruncatedLastLine", "truncated-last-line.dat", 2, "", {"One", ""}},
        {"BinaryGarbage", "binary-garbage.bin", -1, "", {}},  // count: from the independent reading
        {"Fifo", "fifo", 0, kSizeMessage, {}},
        {"Directory", "directory", 0, kSizeMessage, {}},
        {"SparseFileOf2GiB", "sparse-2gib.dat", 0, kSizeMessage, {}},
        {"SymlinkLoop", "symlink-loop", 0, kSizeMessage, {}},
        {"DevNull", "/dev/null", 0, kSizeMessage, {}},
        {"MissingFile", "missing.dat", 0, kSizeMessage, {}},
        {"MillionLines", "million-lines.dat", 1'000'000, "", {"Name", "Name"}},
    };
    return outcomes;
}

class BadInput : public ::testing::TestWithParam<Outcome> {};

TEST_P(BadInput, LoadsCleanlyWithItsExpectedOutcome)
{
    const Outcome& outcome = GetParam();
    const ScratchDir dir;
    const std::string path =
        IsSpecial(outcome.file) ? MakeSpecial(dir, outcome.file) : (kBadInputs / outcome.file).string();
    OwnedRangeList owned;

    ::testing::internal::CaptureStdout();
    // The capture must surround the load alone, since the output is compared as a whole.
    const std::int32_t count = LoadPaths(owned.get(), path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), outcome.message);

    const bool regular = outcome.message.empty();
    // Inputs that must be refused are not read here; reading a FIFO with no writer, for one, would
    // block. Their list of lines stays empty, which then demands an empty list of records.
    const std::vector<std::string> lines =
        regular ? reference::RecordLines(ReadFileBytes(path)) : std::vector<std::string>();
    EXPECT_EQ(count, outcome.count >= 0 ? outcome.count : static_cast<std::int32_t>(lines.size()));
    // This stops the test on a difference because the loop below uses the position in the list as
    // an index into lines.
    ASSERT_EQ(owned->count, static_cast<std::int32_t>(lines.size()));

    std::size_t index = 0;
    for (const CountryRange* range = owned->head; range != nullptr; range = range->next, ++index) {
        const reference::Fields actual = reference::FieldsOf(*range);
        ASSERT_EQ(actual, reference::ConvertLine(lines[index])) << "record " << index;
        if (index < outcome.names.size()) {
            EXPECT_EQ(actual.name, outcome.names[index]) << "record " << index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(Outcomes()), LabelName());

TEST(BadInputFolder, EveryFileHasAnOutcome)
{
    std::set<std::string> covered;
    for (const Outcome& outcome : Outcomes()) {
        covered.insert(outcome.file);
    }
    // Only files are checked against rows, not rows against files, because the special inputs have
    // rows but no file in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(kBadInputs)) {
        EXPECT_TRUE(covered.count(entry.path().filename().string())) << entry.path() << " has no row";
    }
}

}  // namespace
