// A growing block keeps its bytes through every way its room changes: the
// rounds of a file answered on several threads, and each part's answers,
// live in one.
#include "database/base/memory_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

// `size` bytes that tell one place from another.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

void Fill(GrowingBlock& block, const std::string& bytes)
{
    ASSERT_TRUE(block.Resize(bytes.size()));
    bytes.copy(block.data(), bytes.size());
}

std::string_view Held(const GrowingBlock& block) { return {block.data(), block.size()}; }

TEST(GrowingBlock, KeepsItsBytesAsItGrowsPastItsRoom)
{
    const std::string bytes = Pattern(kGrowingBlockRoom + 12345);
    GrowingBlock block;
    Fill(block, bytes.substr(0, kGrowingBlockRoom));
    ASSERT_TRUE(block.Resize(bytes.size()));  // past the first room: a new block
    bytes.copy(block.data() + kGrowingBlockRoom, bytes.size() - kGrowingBlockRoom, kGrowingBlockRoom);
    EXPECT_EQ(Held(block), bytes);
    ASSERT_TRUE(block.Reserve(3 * kGrowingBlockRoom));
    EXPECT_EQ(Held(block), bytes);
    ASSERT_TRUE(block.Resize(10));  // smaller: the first bytes stay
    EXPECT_EQ(Held(block), bytes.substr(0, 10));
}

TEST(GrowingBlock, EraseMovesWhatFollowsUp)
{
    const std::string bytes = Pattern(1000);
    struct Case {
        std::size_t at;
        std::size_t count;
    };
    for (const Case& erase : {Case{0, 0}, Case{0, 10}, Case{500, 100}, Case{990, 10}, Case{0, 1000}}) {
        GrowingBlock block;
        Fill(block, bytes);
        block.Erase(erase.at, erase.count);
        std::string expected = bytes;
        expected.erase(erase.at, erase.count);
        EXPECT_EQ(Held(block), expected) << erase.at << " " << erase.count;
    }
}

TEST(GrowingBlock, AnEmptyOneHoldsNothing)
{
    GrowingBlock block;
    EXPECT_EQ(block.size(), 0u);
    block.Erase(0, 0);
    ASSERT_TRUE(block.Resize(0));
    EXPECT_EQ(block.size(), 0u);
}

}  // namespace
