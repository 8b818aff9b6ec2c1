// Hostile compiled indexes of both kinds: every file of database/tests/data/bad-indexes,
// each refused when it is opened, with the reason the command's --info gives,
// or, where only an answer finds what is wrong, found damaged by its first
// answer.
#include <gtest/gtest.h>

#include "database/compiled/compiled_index_as_reader.h"
#include "database/compiled/compiled_index_format.h"
#include "database/compiled/compiled_index_reader.h"
#include "tests/test_support.h"

namespace {

using compiled_index_format::IndexKind;

const std::filesystem::path kBadIndexes = TERRAVOX_BAD_INDEXES_DIR;

struct IndexOutcome : LabeledCase {
    std::string file;
    IndexKind kind;   // which reader opens it
    std::string why;  // the reason it is refused; empty: it opens, and answers only that it is damaged
};

const std::vector<IndexOutcome>& IndexOutcomes()
{
    static const std::vector<IndexOutcome> outcomes = {
        {"Empty", "empty.idx", IndexKind::Countries, "not a compiled index"},
        {"MagicOnly", "magic-only.idx", IndexKind::Countries, "not a compiled index"},
        {"OtherVersion", "other-version.idx", IndexKind::Countries, "of another version or machine"},
        {"OtherByteOrder", "other-byte-order.idx", IndexKind::Countries, "of another version or machine"},
        {"Zeros", "zeros.idx", IndexKind::Countries, "of another version or machine"},
        {"ADatabaseText", "a-database-text.idx", IndexKind::Countries, "of another version or machine"},
        {"AsIndexForCountries", "as-index.idx", IndexKind::Countries, "of another kind"},
        {"CountryIndexForAs", "countries-index.idx", IndexKind::As, "of another kind"},
        {"AsIndexWithATable", "as-with-a-table.idx", IndexKind::As, "malformed"},
        {"AsNameUnterminated", "as-name-unterminated.idx", IndexKind::As, ""},
        {"AsNameOutside", "as-name-outside.idx", IndexKind::As, ""},
        {"AsBucketsPastTheSegments", "as-buckets-past-the-segments.idx", IndexKind::As, ""},
    };
    return outcomes;
}

// Opens the file with `Reader` and checks what becomes of it.
template <class Reader>
void ExpectOutcome(const Result<std::unique_ptr<Reader>>& opened, const std::string& why)
{
    if (!why.empty()) {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Message(), why);
        return;
    }
    ASSERT_TRUE(opened) << opened.Message();
    EXPECT_FALSE((*opened)->Find(0x08080808u)) << "IPv4";
    EXPECT_FALSE((*opened)->Find(IpAddress{0x2001'0db8'0000'0000u, 1})) << "IPv6";
}

class BadCompiledIndex : public ::testing::TestWithParam<IndexOutcome> {};

TEST_P(BadCompiledIndex, IsRefusedWithItsReason)
{
    const FileIdentity identity{1, 2, 3, 4, 5, 6, 7, 1};
    const std::string path = (kBadIndexes / GetParam().file).string();
    if (GetParam().kind == IndexKind::Countries) {
        ExpectOutcome(CompiledIndexReader::Open(path, identity, FileIdentity{}), GetParam().why);
    } else {
        ExpectOutcome(CompiledAsIndexReader::Open(path, identity), GetParam().why);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadCompiledIndex, ::testing::ValuesIn(IndexOutcomes()), LabelName());

TEST(BadCompiledIndexFolder, EveryFileHasAnOutcome) { ExpectEveryFileHasARow(kBadIndexes, IndexOutcomes()); }

}  // namespace
