/*
 * Opens and reads regular files, then takes their text apart. ReadRegularFile and ReadFileStart
 * both go through OpenRegularFile and then ReadStart, which closes the descriptor. HeaderValue
 * finds its line through HeaderLines, which runs TextLines over what HeaderText cuts off, and
 * undoes the \xHH escapes that HeaderField and PathField write. TextLines, HeaderText and
 * HeaderLines give views into the caller's text, which must outlive them.
 */
#include "database/base/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

Result<OpenFile> OpenRegularFile(const char* path)
{
    if (path == nullptr) {
        return Failure{std::strerror(ENOENT)};
    }
    int fd = -1;
    // A signal can interrupt the open before it finishes; that is no failure, so it is tried
    // again.
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Failure{std::strerror(errno)};
    }
    struct stat info {};
    // Asking the open descriptor, not the path, makes the type and size those of the very file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Failure{"not a regular file"};
    }
    return OpenFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

Result<std::size_t> ReadFully(int fd, char* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        // A read may give fewer bytes than asked, so each one goes on after the bytes already
        // held.
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failure{std::strerror(errno)};
        }
        if (got == 0) {
            break;  // the file shrank since its size was taken
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

namespace {

// Up to `length` bytes from the start of an opened file, which it closes.
Result<std::string> ReadStart(const OpenFile& file, std::size_t length)
{
    // Closed on every way out, memory running out among them.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{file.fd};
    std::string text(length, '\0');
    const Result<std::size_t> got = ReadFully(file.fd, text.data(), text.size());
    if (!got) {
        return got.Why();
    }
    // Drops the zero bytes left at the end when the file gave less than `length`.
    text.resize(*got);
    return text;
}

}  // namespace

Result<std::string> ReadRegularFile(const char* path, std::uint64_t largest)
{
    const Result<OpenFile> file = OpenRegularFile(path);
    if (!file) {
        return file.Why();
    }
    // ReadStart, which closes the descriptor otherwise, is not reached on this way out, so it is
    // closed here.
    if (file->size > largest) {
        ::close(file->fd);
        return Failure{largest == kLargestDataFile ? "2 GiB or larger" : "too large"};
    }
    return ReadStart(*file, static_cast<std::size_t>(file->size));
}

Result<std::string> ReadFileStart(const char* path, std::size_t length)
{
    const Result<OpenFile> file = OpenRegularFile(path);
    if (!file) {
        return file.Why();
    }
    // The minimum is taken in 64 bits, before narrowing, so a large file's size is not cut first.
    return ReadStart(*file, static_cast<std::size_t>(std::min<std::uint64_t>(file->size, length)));
}

bool TextLines::Next(std::string_view* line)
{
    if (rest_.empty()) {
        return false;
    }
    const std::size_t lf = rest_.find('\n');
    *line = rest_.substr(0, lf);
    rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    // A CR goes only when an LF followed it: "a\r\n" gives "a", but a final "a\r" keeps its CR.
    if (lf != std::string_view::npos && !line->empty() && line->back() == '\r') {
        line->remove_suffix(1);
    }
    ++number_;
    return true;
}

std::size_t CountLineEnds(std::string_view text)
{
    // Eight bytes at a time: a byte of the word XOR '\n' is zero exactly at a
    // line end, and the top bit of each byte of `ends` says whether it is
    // (adding 0x7F to the low seven bits carries into the top bit unless
    // they are all zero); multiplying the bits moved to the bottom of each
    // byte by 0x0101...01 sums them in the top byte. std::count went a byte
    // at a time.
    constexpr std::uint64_t kLow7 = 0x7F7F'7F7F'7F7F'7F7Fu;
    constexpr std::uint64_t kNewlines = 0x0A0A'0A0A'0A0A'0A0Au;
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment, and the byte order does not matter to a count.
        std::memcpy(&word, text.data() + at, 8);
        const std::uint64_t x = word ^ kNewlines;
        // For '\n', x is 0x00: the OR gives 0x7F and its complement 0x80, one bit. For 'A' (0x41),
        // x is 0x4B: the sum 0xCA makes the OR 0xFF, so no bit. The `| x` rules out 0x8A, which
        // differs from '\n' in the top bit alone. No sum carries into the next byte, as 0x7F +
        // 0x7F is 0xFE.
        const std::uint64_t ends = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += static_cast<std::size_t>(((ends >> 7) * 0x0101'0101'0101'0101u) >> 56);
    }
    return count + static_cast<std::size_t>(std::count(text.begin() + at, text.end(), '\n'));
}

std::string_view HeaderText(std::string_view text)
{
    std::size_t end = 0;
    // `end` stands at the start of a line here, so a line's first character alone decides whether
    // it belongs to the header.
    while (end < text.size() && (text[end] == '#' || text[end] == '\n' || text[end] == '\r')) {
        const std::size_t lineEnd = text.find('\n', end);
        end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> HeaderLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    TextLines header(HeaderText(text));
    for (std::string_view line; header.Next(&line);) {
        // TextLines leaves the CR on a last line without an LF, so it is taken off here.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string HeaderField(std::string_view text)
{
    const auto control = [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // as unsigned they are kept, and UTF-8 text stays readable.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    };
    if (std::none_of(text.begin(), text.end(), control)) {
        return std::string(text);
    }
    std::string field;
    field.reserve(text.size() + 16);
    for (const char c : text) {
        if (control(c)) {
            const auto byte = static_cast<unsigned char>(c);
            static constexpr char kHex[] = "0123456789abcdef";
            field += "\\x";
            field += kHex[byte >> 4];
            field += kHex[byte & 15];
        } else {
            field += c;
        }
    }
    return field;
}

std::string PathField(std::string_view path)
{
    std::string field;
    for (const char c : path) {
        // Without this, a path holding the four characters \x41 would be read back as "A". Written
        // as \x5cx41, it comes back as it was.
        field += c == '\\' ? std::string("\\x5c") : HeaderField(std::string_view(&c, 1));
    }
    return field;
}

std::optional<std::string> HeaderValue(std::string_view text, std::string_view key)
{
    const std::string prefix = "# " + std::string(key) + ": ";
    // The first line with the key wins, even if its value is empty.
    for (const std::string_view line : HeaderLines(text)) {
        if (line.substr(0, prefix.size()) != prefix) {
            continue;
        }
        std::string value;
        for (std::size_t at = prefix.size(); at < line.size(); ++at) {
            unsigned byte = 0;
            // Both characters after \x must be hex digits, which from_chars shows by stopping
            // right after them; otherwise, as in \x4g, the backslash is kept as plain text. The
            // loop's own step adds the fourth character to the three skipped.
            if (line[at] == '\\' && at + 3 < line.size() && line[at + 1] == 'x' &&
                std::from_chars(line.data() + at + 2, line.data() + at + 4, byte, 16).ptr ==
                    line.data() + at + 4) {
                value += static_cast<char>(byte);
                at += 3;
            } else {
                value += line[at];
            }
        }
        return value;
    }
    return std::nullopt;
}

namespace {

// The length of the UTF-8 sequence at the start of `text` when it is a
// well-formed one of a printable character (not a C1 control, which some
// terminals obey), 0 otherwise.
std::size_t PrintableUtf8(std::string_view text)
{
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto follows = [&](std::size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
    // `text` must not be empty; Excerpt calls this only with a byte left to show.
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
        // C2 80 to C2 9F are the C1 controls, U+0080 to U+009F. Leads C0 and C1, which could only
        // begin overlong forms, fail the range test above.
        return lead == 0xC2 && byte(1) < 0xA0 ? 0 : 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && follows(1) && follows(2)) {
        // E0 followed by less than A0 would encode a value below U+0800, which has a shorter form;
        // ED followed by A0 or more is a surrogate, U+D800 to U+DFFF.
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && follows(1) && follows(2) && follows(3)) {
        // The same for four bytes: F0 needs 90 or more to reach U+10000, and F4 with 90 or more
        // passes U+10FFFF.
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool beyond = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || beyond ? 0 : 4;
    }
    return 0;
}

}  // namespace

std::string Excerpt(std::string_view text, std::size_t length)
{
    std::string excerpt;
    // The cut counts bytes of input, not of output, where an escaped byte takes four. A character
    // split by the cut lacks its last bytes, so those left of it are escaped.
    const std::string_view shown = text.substr(0, length);
    for (std::size_t at = 0; at < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[at]);
        const std::size_t character = byte >= 0x20 && byte < 0x7F ? 1 : PrintableUtf8(shown.substr(at));
        if (character == 0) {
            static constexpr char kHex[] = "0123456789abcdef";
            excerpt += "\\x";
            excerpt += kHex[byte >> 4];
            excerpt += kHex[byte & 15];
            ++at;
            continue;
        }
        excerpt.append(shown.substr(at, character));
        at += character;
    }
    return excerpt + (text.size() > length ? "..." : "");
}
