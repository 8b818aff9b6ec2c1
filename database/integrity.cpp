#include "integrity.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>

#include "text_file.h"

namespace {

constexpr std::string_view kRangesName = "Ranges";
constexpr std::string_view kRangesKey = "# Ranges: ";
constexpr std::string_view kChecksumKey = "# Checksum: CRC-32 ";

std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes)
{
    // zlib takes at most UINT_MAX bytes a call; a data file is below 2 GiB.
    return static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

template <class Number>
bool ParseValue(std::string_view line, std::string_view key, int base, Number* value)
{
    if (line.substr(0, key.size()) != key) {
        return false;
    }
    const std::string_view text = line.substr(key.size());
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string SealLines(std::string_view body)
{
    std::size_t ranges = 0;
    for (std::size_t at = body.find('\n'); at != std::string_view::npos; at = body.find('\n', at + 1)) {
        ++ranges;
    }
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x",
                  static_cast<unsigned>(Crc32(::crc32(0, nullptr, 0), body)));
    return std::string(kRangesKey) + std::to_string(ranges) + "\n" + std::string(kChecksumKey) + checksum +
           "\n";
}

IntegrityCheck CheckIntegrity(std::string_view text)
{
    bool hasRanges = false;
    bool hasChecksum = false;
    std::size_t sealedRanges = 0;
    std::uint32_t sealedChecksum = 0;
    std::size_t ranges = 0;
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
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
    }
    if (!hasRanges && !hasChecksum) {
        return {Integrity::Unsealed, ranges, 0};
    }
    const bool intact = hasRanges && hasChecksum && sealedRanges == ranges && sealedChecksum == crc;
    return {intact ? Integrity::Intact : Integrity::Changed, ranges, sealedRanges};
}

const char* Describe(Integrity integrity)
{
    switch (integrity) {
        case Integrity::Intact:
            return "intact";
        case Integrity::Changed:
            return "changed since it was written";
        case Integrity::Unsealed:
            break;
    }
    return "no checksum (written by hand)";
}

std::optional<std::string> SealedRanges(std::string_view text) { return HeaderValue(text, kRangesName); }
