/*
 * Hands out raw blocks, from malloc when small and huge-page aligned when large, and grows a byte
 * buffer on them. Allocating and advising share one size test and one rounding, so both need the
 * same byte count. Growth fills a new block before releasing the old one.
 */
#include "database/base/memory_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// aligned_alloc is given a multiple of its alignment: 5 MiB becomes 6 MiB.
std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateBlockLater(std::size_t bytes)
{
    if (bytes < 2 * kHugePage) {
        return std::malloc(bytes);
    }
    return std::aligned_alloc(kHugePage, Rounded(bytes));
}

void AdviseHugePages(void* block, std::size_t bytes)
{
    if (block != nullptr && bytes >= 2 * kHugePage) {
        ::madvise(block, Rounded(bytes), MADV_HUGEPAGE);  // only advice: without it the block is as good
    }
}

void* AllocateBlock(std::size_t bytes)
{
    void* block = AllocateBlockLater(bytes);
    AdviseHugePages(block, bytes);
    return block;
}

void FreeBlock::operator()(void* block) const { std::free(block); }

bool GrowingBlock::Resize(std::size_t size)
{
    // At least doubling keeps repeated small growth from copying the content each time.
    if (size > room_ && !Reserve(std::max({2 * room_, size, kGrowingBlockRoom}))) {
        return false;
    }
    size_ = size;
    return true;
}

bool GrowingBlock::Reserve(std::size_t room)
{
    if (room <= room_) {
        return true;
    }
    BlockPtr<char> grown(static_cast<char*>(AllocateBlock(room)));
    if (grown == nullptr) {
        return false;
    }
    if (size_ > 0) {
        std::memcpy(grown.get(), bytes_.get(), size_);
    }
    bytes_ = std::move(grown);
    room_ = room;
    return true;
}

void GrowingBlock::Erase(std::size_t at, std::size_t count)
{
    if (count == 0) {
        return;
    }
    // Needs at + count <= size_, or the unsigned length wraps round.
    std::memmove(bytes_.get() + at, bytes_.get() + at + count, size_ - at - count);
    size_ -= count;
}
