// Hostile compiled images: every file of tests/data/bad-images, each refused
// when it is opened, with the reason the command's --info gives.
#include <gtest/gtest.h>

#include "image_reader.h"
#include "test_support.h"

namespace {

// The build has to define this macro as the folder's path.
const std::filesystem::path kFolder = TERRAVOX_BAD_IMAGES_DIR;

struct ImageOutcome : LabeledCase {
    std::string file;
    std::string why;
};

// A function-local static does not depend on the order in which globals are set up. A row expects
// "not an image" for empty.idx and magic-only.idx, and the version reason for the rest, even
// a-database-text.idx.
const std::vector<ImageOutcome>& Outcomes()
{
    static const std::vector<ImageOutcome> outcomes = {
        {"Empty", "empty.idx", "not an image"},
        {"MagicOnly", "magic-only.idx", "not an image"},
        {"OtherVersion", "other-version.idx", "of another version or machine"},
        {"OtherByteOrder", "other-byte-order.idx", "of another version or machine"},
        {"Zeros", "zeros.idx", "of another version or machine"},
        {"ADatabaseText", "a-database-text.idx", "of another version or machine"},
    };
    return outcomes;
}

class BadImage : public ::testing::TestWithParam<ImageOutcome> {};

TEST_P(BadImage, IsRefusedWithItsReason)
{
    // Every row opens with this same identity, and no expected reason speaks of a mismatch with
    // it.
    const FileIdentity identity{1, 2, 3, 4, 5, 6, 7, 1};
    const Result<std::unique_ptr<ImageReader>> opened =
        ImageReader::Open((kFolder / GetParam().file).string(), identity, FileIdentity{});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Message(), GetParam().why);
}

// Makes one test of each row, so a failure points to a single file.
INSTANTIATE_TEST_SUITE_P(Files, BadImage, ::testing::ValuesIn(Outcomes()), LabelName());

TEST(BadImageFolder, EveryFileHasAnOutcome) { ExpectEveryFileHasARow(kFolder, Outcomes()); }

}  // namespace
