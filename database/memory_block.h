// Large blocks of memory that are touched all over: the loader's text and
// records, the compiled index's content.
#pragma once

#include <cstddef>
#include <memory>

// Memory for `bytes`, released with std::free, or nullptr when there is
// none. A large block asks for huge pages: touching it then costs a few page
// faults rather than one per 4 KiB, which is most of a load's or a batch's
// time on some machines.
void* AllocateBlock(std::size_t bytes);

// The same, asking for huge pages only once AdviseHugePages is called: for a
// block that may be touched in a few places only, where each first touch of
// a huge page would clear 2 MiB.
void* AllocateBlockLater(std::size_t bytes);

// Asks for huge pages for a block of AllocateBlockLater's of `bytes` bytes,
// from its next first touches on.
void AdviseHugePages(void* block, std::size_t bytes);

// Releases a block of AllocateBlock's.
struct FreeBlock {
    void operator()(void* block) const;
};

template <class T>
using BlockPtr = std::unique_ptr<T[], FreeBlock>;
