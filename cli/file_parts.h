// A large file cut for several threads: read in rounds of whole lines, each
// round cut at line ends into parts that threads answer at once and that are
// then written in order.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "database/base/memory_block.h"
#include "database/base/result.h"
#include "line_reader.h"

// Reads a file in rounds that end at a line end (the last at the file's end).
class RoundReader {
public:
    RoundReader(int fd, std::size_t roundBytes) : fd_(fd), roundBytes_(roundBytes) {}

    // The next round, valid until the next call: at least roundBytes bytes
    // where the file has them, up to the end of a line; false at the end of
    // the file. Fails with errno's message when the file cannot be read. A
    // line longer than kMaxLineBytes is cut to that, the rest of it dropped.
    Result<bool> Next(std::string_view* round);

    // How many lines were cut.
    std::size_t CutLines() const { return cutLines_; }

private:
    // Cuts every line longer than kMaxLineBytes in what is held from
    // `fresh` on (the line running there included) to that length.
    void CapLines(std::size_t fresh);

    int fd_;
    std::size_t roundBytes_;
    GrowingBlock held_;  // the bytes read and not yet handed out, from `start_` on
    std::size_t start_ = 0;
    bool ended_ = false;
    bool dropping_ = false;  // the line running at the end of what is held was cut
    std::size_t cutLines_ = 0;
};

// `text` cut at line ends into at most `parts` parts of about equal size,
// none empty, which together are `text`.
std::vector<std::string_view> SplitAtLineEnds(std::string_view text, std::size_t parts);

// What follows the first `lines` lines of `text`.
std::string_view AfterLines(std::string_view text, std::size_t lines);

// An input stream over bytes in memory.
class MemoryInput : private std::streambuf, public std::istream {
public:
    explicit MemoryInput(std::string_view bytes) : std::istream(this)
    {
        char* at = const_cast<char*>(bytes.data());  // only read
        setg(at, at, at + bytes.size());
    }
};

// An output stream into memory that keeps its room when emptied, so that a
// part's answers round after round reuse the memory of the first; a large
// room is of huge pages, as the loader's blocks are (a page fault for every
// 4 KiB of answers cost more than the thread gained).
class MemoryOutput : private std::streambuf, public std::ostream {
public:
    MemoryOutput() : std::ostream(this) {}

    std::string_view View() const { return {bytes_.data(), bytes_.size()}; }
    // Room for `bytes` before it first grows: pages of it are taken only as
    // they are written, and a block that grows clears and copies all it had.
    // Only a wish: without the memory it grows as it fills.
    void Reserve(std::size_t bytes) { (void)bytes_.Reserve(bytes); }
    // Empties it, keeping its room, and clears the stream's state.
    void Empty()
    {
        bytes_.Resize(0);
        clear();
    }

private:
    using Traits = std::streambuf::traits_type;
    std::streambuf::int_type overflow(std::streambuf::int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    // False when there is no memory for them (the stream then fails).
    bool Append(const char* bytes, std::size_t count);

    GrowingBlock bytes_;
};
