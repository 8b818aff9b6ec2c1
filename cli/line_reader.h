// The lines of an input stream, read in large blocks and cut in place: no
// allocation a line. A line longer than kMaxLineBytes is read as its first
// kMaxLineBytes bytes, the rest of it dropped, so that no input fills the
// memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in), buffer_(1 << 16) {}

    // The next line, without its line end ("\n" or "\r\n"), as a view whose
    // next byte is a zero byte, valid until the next call; false at the end
    // of the input or when it cannot be read (the stream then says so).
    bool Next(std::string_view* line);

    // Up to `most` next lines, as Next gives them, all valid until the next
    // call: the first as Next reads it, then those that are already held,
    // so that none is copied or moved. How many; 0 at the end of the input.
    std::size_t NextLines(std::string_view* lines, std::size_t most);

    // How many lines were longer than kMaxLineBytes, and cut.
    std::size_t CutLines() const { return cutLines_; }

private:
    // Drops what is left of a cut line, up to its line end; false when the
    // input ends first.
    bool DropRestOfLine();

    // Reads more after the bytes held; false at the end.
    bool Fill();
    std::string_view Take(std::size_t end);

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // where the next line begins
    std::size_t scan_ = 0;   // where the search for its end goes on
    std::size_t end_ = 0;    // where the bytes held end
    bool ended_ = false;
    bool dropping_ = false;  // the line before was cut: its rest is dropped
    std::size_t cutLines_ = 0;
};
