#include "database/integrity.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "database/base/text_file.h"

namespace {

constexpr std::string_view kRangesName = "Ranges";
constexpr std::string_view kRangesKey = "# Ranges: ";
constexpr std::string_view kChecksumKey = "# Checksum: CRC-32 ";
constexpr std::string_view kCheckpointsKey = "# Checkpoints: CRC-32 every ";
constexpr std::string_view kCheckpointsList = " range lines: ";
constexpr std::string_view kLastLine = "; of the last: ";

// At most this many checkpoints, whatever the size of the file: the line
// stays short enough to read.
constexpr std::size_t kCheckpoints = 32;

std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes)
{
    // zlib takes at most UINT_MAX bytes a call; a data file is below 2 GiB.
    return static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::uint32_t Crc32(std::string_view bytes)
{
    return Crc32(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), bytes);
}

std::string Hex(std::uint32_t crc)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
    return hex;
}

template <class Number>
bool ParseNumber(std::string_view* text, int base, Number* value)
{
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value, base);
    if (error != std::errc() || end == text->data()) {
        return false;
    }
    text->remove_prefix(static_cast<std::size_t>(end - text->data()));
    return true;
}

template <class Number>
bool ParseValue(std::string_view line, std::string_view key, int base, Number* value)
{
    if (line.substr(0, key.size()) != key) {
        return false;
    }
    std::string_view text = line.substr(key.size());
    return ParseNumber(&text, base, value) && text.empty();
}

bool Skip(std::string_view* text, std::string_view expected)
{
    if (text->substr(0, expected.size()) != expected) {
        return false;
    }
    text->remove_prefix(expected.size());
    return true;
}

// The seal's checkpoints: the CRC-32 of the first `every`, 2 x `every`, ...
// range lines, and of the last range line alone. `every` 0: none.
struct Checkpoints {
    std::size_t every = 0;
    std::vector<std::uint32_t> prefixes;
    std::uint32_t last = 0;
};

Checkpoints ParseCheckpoints(std::string_view line)
{
    Checkpoints read;
    if (!Skip(&line, kCheckpointsKey) || !ParseNumber(&line, 10, &read.every) || read.every == 0 ||
        !Skip(&line, kCheckpointsList)) {
        return {};
    }
    for (std::uint32_t crc = 0; ParseNumber(&line, 16, &crc);) {
        read.prefixes.push_back(crc);
        if (!Skip(&line, " ")) {
            break;
        }
    }
    if (!Skip(&line, kLastLine) || !ParseNumber(&line, 16, &read.last) || !line.empty()) {
        return {};
    }
    return read;
}

// The checkpoints line of the header at the top of `text`; none when it has none.
Checkpoints ReadCheckpoints(std::string_view text)
{
    for (const std::string_view line : HeaderLines(text)) {
        if (IsCheckpointsLine(line)) {
            return ParseCheckpoints(line);
        }
    }
    return {};
}

// How the range lines of a file compare with the checkpoints as they are read.
class PrefixCheck {
public:
    explicit PrefixCheck(Checkpoints checkpoints) : checkpoints_(std::move(checkpoints)) {}

    // One more range line ended by its LF; `crc` is that of the range lines so far.
    void Line(std::string_view line, std::uint32_t crc)
    {
        ++complete_;
        lastLine_ = line;
        if (checkpoints_.every != 0 && complete_ % checkpoints_.every == 0) {
            const std::size_t at = complete_ / checkpoints_.every - 1;
            matches_ = matches_ && at < checkpoints_.prefixes.size() && checkpoints_.prefixes[at] == crc;
        }
    }

    // Whether the complete lines are the first of `sealed` lines written, and
    // not all of them: the file was cut short. Without checkpoints (a file
    // sealed before they were written) fewer lines is all that can be told.
    bool CutShort(std::size_t sealed) const
    {
        if (complete_ >= sealed) {
            return false;
        }
        return checkpoints_.every == 0 ||
               (matches_ && (complete_ == 0 || Crc32(lastLine_) != checkpoints_.last));
    }

private:
    Checkpoints checkpoints_;
    std::size_t complete_ = 0;
    std::string_view lastLine_;
    bool matches_ = true;
};

}  // namespace

std::string SealLines(std::string_view body)
{
    const std::size_t ranges = CountLineEnds(body);
    const std::size_t every = ranges == 0 ? 1 : (ranges + kCheckpoints - 1) / kCheckpoints;
    std::uint32_t crc = Crc32({});
    std::string prefixes;
    std::string_view last;
    std::size_t lines = 0;
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t length = std::min(rest.find('\n'), rest.size() - 1) + 1;
        last = rest.substr(0, length);
        rest.remove_prefix(length);
        crc = Crc32(crc, last);
        if (++lines % every == 0) {
            prefixes += (prefixes.empty() ? "" : " ") + Hex(crc);
        }
    }
    std::string seal =
        std::string(kRangesKey) + std::to_string(ranges) + "\n" + std::string(kChecksumKey) + Hex(crc) + "\n";
    if (ranges > 0) {
        seal += std::string(kCheckpointsKey) + std::to_string(every) + std::string(kCheckpointsList) +
                prefixes + std::string(kLastLine) + Hex(Crc32(last)) + "\n";
    }
    return seal;
}

IntegrityCheck CheckIntegrity(std::string_view text)
{
    bool hasRanges = false;
    bool hasChecksum = false;
    std::size_t sealedRanges = 0;
    std::uint32_t sealedChecksum = 0;
    std::size_t ranges = 0;
    std::uint32_t crc = Crc32({});
    PrefixCheck prefix(ReadCheckpoints(text));
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t length = lf == std::string_view::npos ? text.size() : lf + 1;
        const std::string_view line = text.substr(0, length);
        text.remove_prefix(length);
        const std::string_view content = line.substr(0, lf == std::string_view::npos ? line.size() : lf);
        if (content.empty()) {
            continue;
        }
        if (content.front() == '#') {
            const std::string_view comment = content.substr(0, content.find('\r'));
            hasRanges = hasRanges || ParseValue(comment, kRangesKey, 10, &sealedRanges);
            hasChecksum = hasChecksum || ParseValue(comment, kChecksumKey, 16, &sealedChecksum);
            continue;
        }
        ++ranges;
        crc = Crc32(crc, line);
        if (lf != std::string_view::npos) {
            prefix.Line(line, crc);
        }
    }
    if (!hasRanges && !hasChecksum) {
        return {Integrity::Unsealed, ranges, 0};
    }
    if (hasRanges && hasChecksum && sealedRanges == ranges && sealedChecksum == crc) {
        return {Integrity::Intact, ranges, sealedRanges};
    }
    return {hasRanges && prefix.CutShort(sealedRanges) ? Integrity::CutShort : Integrity::Changed, ranges,
            sealedRanges};
}

const char* Describe(Integrity integrity)
{
    switch (integrity) {
        case Integrity::Intact:
            return "intact";
        case Integrity::Changed:
            return "changed since it was written";
        case Integrity::CutShort:
            return "cut short";
        case Integrity::Unsealed:
            break;
    }
    return "no checksum (written by hand)";
}

bool IsCheckpointsLine(std::string_view line)
{
    return line.substr(0, kCheckpointsKey.size()) == kCheckpointsKey;
}

std::optional<std::string> SealedRanges(std::string_view text) { return HeaderValue(text, kRangesName); }
