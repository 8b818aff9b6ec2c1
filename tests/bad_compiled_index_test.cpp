// Hostile compiled indexes: every file of tests/data/bad-indexes, each refused
// when it is opened, with the reason the command's --info gives.
#include <gtest/gtest.h>

#include "database/compiled_index_reader.h"
#include "test_support.h"

namespace {

const std::filesystem::path kBadIndexes = TERRAVOX_BAD_INDEXES_DIR;

// The first string of a row goes to the LabeledCase base, the other two to these fields.
struct IndexOutcome : LabeledCase {
    std::string file;
    std::string why;
};

const std::vector<IndexOutcome>& IndexOutcomes()
{
    // Built at the first call, so it is ready whenever the instantiation below asks for it. The
    // empty.idx and magic-only.idx rows expect "not a compiled index"; the other four, zeros.idx
    // among them, expect the version reason.
    static const std::vector<IndexOutcome> outcomes = {
        {"Empty", "empty.idx", "not a compiled index"},
        {"MagicOnly", "magic-only.idx", "not a compiled index"},
        {"OtherVersion", "other-version.idx", "of another version or machine"},
        {"OtherByteOrder", "other-byte-order.idx", "of another version or machine"},
        {"Zeros", "zeros.idx", "of another version or machine"},
        {"ADatabaseText", "a-database-text.idx", "of another version or machine"},
    };
    return outcomes;
}

class BadCompiledIndex : public ::testing::TestWithParam<IndexOutcome> {};

TEST_P(BadCompiledIndex, IsRefusedWithItsReason)
{
    const FileIdentity identity{1, 2, 3, 4, 5, 6, 7, 1};
    const Result<std::unique_ptr<CompiledIndexReader>> opened =
        CompiledIndexReader::Open((kBadIndexes / GetParam().file).string(), identity, FileIdentity{});
    // ASSERT ends the test here if the file did open, so the message is read just after a failure.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Message(), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Files, BadCompiledIndex, ::testing::ValuesIn(IndexOutcomes()), LabelName());

// Checks the table against the folder: a file added there needs a row above.
TEST(BadCompiledIndexFolder, EveryFileHasAnOutcome) { ExpectEveryFileHasARow(kBadIndexes, IndexOutcomes()); }

}  // namespace
