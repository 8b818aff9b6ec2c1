// Reading the text files of the database: a whole regular file, its lines,
// and the header of '#' lines at its top, whose "# Key: value" fields are
// written and read back here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/result.h"

// The largest file the database reads: 2 GiB less one byte, as data.dat.
inline constexpr std::uint64_t kLargestDataFile = (std::uint64_t{1} << 31) - 1;

// Longest country name a record of the text databases keeps; longer names
// are cut to this many bytes.
inline constexpr std::size_t kNameCapacity = 99;

// A regular file opened for reading, and its size.
struct OpenFile {
    int fd;
    std::uint64_t size;
};

// Opens `path` for reading when it is a regular file; O_NONBLOCK keeps a
// FIFO from blocking the open. Fails with "not a regular file" or the
// system's words. The caller closes the descriptor.
Result<OpenFile> OpenRegularFile(const char* path);

// Reads from `fd` into `buffer` until `length` bytes or the end of the file:
// how many it read, or the system's words.
Result<std::size_t> ReadFully(int fd, char* buffer, std::size_t length);

// The whole of the regular file at `path`, or the reason it cannot be read
// ("not a regular file", "2 GiB or larger", "out of memory", or the system's
// words). A FIFO is refused without blocking; a file that shrinks while it
// is read gives what it still holds.
Result<std::string> ReadRegularFile(const char* path, std::uint64_t largest = kLargestDataFile);

// The first `length` bytes of the regular file at `path` (all of a shorter
// one): enough for its header without reading the whole file.
Result<std::string> ReadFileStart(const char* path, std::size_t length);

// The lines of a text, in order: each without its LF, and without a CR right
// before the LF; a last line without an LF is given as it stands.
class TextLines {
public:
    explicit TextLines(std::string_view text) : rest_(text) {}

    // The next line; false at the end of the text.
    bool Next(std::string_view* line);
    // The number of the line last given, from 1.
    std::size_t Number() const { return number_; }

private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

// How many LFs the text holds.
std::size_t CountLineEnds(std::string_view text);

// The header at the top of a database text as it stands: the '#' lines (and
// the empty lines between them) before the first other line, with their line
// ends.
std::string_view HeaderText(std::string_view text);

// The lines of HeaderText, without their line ends, empty lines left out.
std::vector<std::string_view> HeaderLines(std::string_view text);

// `text` fit for one header line: every control byte (LF and CR among them,
// which would end the comment and start a line of data) written as \xHH.
std::string HeaderField(std::string_view text);

// A short excerpt of untrusted text fit for a message: at most `length`
// bytes, "..." where it was cut, and every byte that is not printable ASCII
// or part of a printable UTF-8 character (control bytes, C1 controls, bytes
// of no character) written as \xHH. Nothing a file or an input holds
// reaches a terminal as it is.
std::string Excerpt(std::string_view text, std::size_t length = 60);

// A file's path fit for one header line, and read back exactly by
// HeaderValue: HeaderField, with the backslash written as \x5c too.
std::string PathField(std::string_view path);

// The value of the header line "# Key: value" of a database text, with what
// HeaderField escaped restored; nothing when there is none.
std::optional<std::string> HeaderValue(std::string_view text, std::string_view key);
