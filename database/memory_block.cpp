/*
 * Serves large blocks aligned to huge pages and small ones from malloc, so that std::free releases
 * either.
 */
#include "memory_block.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateBlockLater(std::size_t bytes)
{
    if (bytes < 2 * kHugePage) {
        return std::malloc(bytes);
    }
    // aligned_alloc gets a multiple of its alignment: 5 MiB becomes 6 MiB.
    return std::aligned_alloc(kHugePage, Rounded(bytes));
}

void AdviseHugePages(void* block, std::size_t bytes)
{
    // The same threshold as in AllocateBlockLater, as madvise needs the page-aligned start that
    // malloc does not promise.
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
