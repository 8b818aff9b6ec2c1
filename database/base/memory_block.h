// Large blocks of memory that are touched all over: the loader's text and
// records, the compiled index's content.
#pragma once

#include <cstddef>
#include <memory>

// How a run will use a compiled index it reads into a block: for a few
// lookups (addresses given as arguments), whose pages lie far apart, or for
// a batch, which touches most of them. A batch's content is in huge pages from the start; a few lookups'
// asks for them only once the run has read enough blocks to be a batch, as
// each first touch of a huge page clears 2 MiB.
enum class IndexUse { Few, Batch };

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

inline constexpr std::size_t kGrowingBlockRoom = std::size_t{4} << 20;

// Bytes in one block of AllocateBlock's that grows with them, at least
// kGrowingBlockRoom at a time (huge pages), and whose new bytes are left
// unset: filling a large one costs a few page faults, not one per 4 KiB, and
// is not cleared first.
class GrowingBlock {
public:
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

    // Makes it `size` bytes, keeping the first ones; those added are unset.
    // False, changing nothing, when there is no memory for them.
    bool Resize(std::size_t size);
    // Makes room for `room` bytes at least, keeping those it holds: a block
    // that would grow to that size copies nothing on the way. False,
    // changing nothing, when there is no memory for them.
    bool Reserve(std::size_t room);
    // Removes `count` bytes from `at` on, moving those after them up.
    void Erase(std::size_t at, std::size_t count);

private:
    BlockPtr<char> bytes_;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
};
