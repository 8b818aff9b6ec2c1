#include "memory_block.h"

#include <sys/mman.h>

#include <cstdlib>

void* AllocateBlock(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (bytes < 2 * kHugePage) {
        return std::malloc(bytes);
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block != nullptr) {
        ::madvise(block, rounded, MADV_HUGEPAGE);  // only advice: without it the block is as good
    }
    return block;
}

void FreeBlock::operator()(void* block) const { std::free(block); }
