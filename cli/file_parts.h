// A large file cut for several threads: read in rounds of whole lines, each
// round cut at line ends into parts that threads answer at once and that are
// then written in order.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "result.h"

// Reads a file in rounds that end at a line end (the last at the file's end).
class RoundReader {
public:
    RoundReader(int fd, std::size_t roundBytes) : fd_(fd), roundBytes_(roundBytes) {}

    // The next round, valid until the next call: at least roundBytes bytes
    // where the file has them, up to the end of a line; false at the end of
    // the file. Fails with errno's message when the file cannot be read.
    Result<bool> Next(std::string_view* round);

private:
    int fd_;
    std::size_t roundBytes_;
    std::vector<char> held_;  // the bytes read and not yet handed out, from `start_` on
    std::size_t start_ = 0;
    bool ended_ = false;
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
