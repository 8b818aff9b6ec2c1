/*
 * Reads source files from disk and works out what they are and how old. ReadSourceFile returns
 * text, unpacking gzip on the way. BinaryKindOf looks at the first and last bytes of a file to
 * tell the two binary formats apart, and ReadBinarySource hands a file of such a kind to its
 * reader. SourceDate falls back step by step from the date the source states, to one in its file
 * or folder name, to the file's modification time.
 */
#include "source_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <utility>

#include "database/base/file_identity.h"
#include "database/base/text_file.h"
#include "location_source.h"
#include "mmdb_source.h"

namespace {

// True for empty text as well, so a caller that converts the digits has to make sure there are
// some.
bool Digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the digits name a day of the calendar ("2026-13-99" does not).
bool IsDate(std::string_view year, std::string_view month, std::string_view day = "01")
{
    // Runs only once the digit checks have passed. std::stoi throws on text without digits or too
    // large a number, so callers pass pieces of fixed length: four digits for the year, two for
    // the others.
    auto number = [](std::string_view digits) { return std::stoi(std::string(digits)); };
    return Digits(year) && Digits(month) && Digits(day) &&
           std::chrono::year_month_day(std::chrono::year(number(year)),
                                       std::chrono::month(static_cast<unsigned>(number(month))),
                                       std::chrono::day(static_cast<unsigned>(number(day))))
               .ok();
}

}  // namespace

Result<std::string> ReadSourceFile(const std::string& path, std::size_t largest)
{
    // Opened without waiting: a FIFO with no writer would block here for ever,
    // holding the converter's lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Failure{"cannot read " + path + ": " + std::strerror(errno)};
    }
    struct stat info {};
    struct stat empty {};  // /dev/null, which is read as the empty file it stands for
    if (::fstat(fd, &info) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return Failure{"cannot read " + path + ": " + reason};
    }
    const bool isNull =
        S_ISCHR(info.st_mode) && ::stat("/dev/null", &empty) == 0 && info.st_rdev == empty.st_rdev;
    if (!isNull && !S_ISREG(info.st_mode)) {
        ::close(fd);
        const char* what = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                           : S_ISDIR(info.st_mode)                        ? "a folder"
                           : S_ISFIFO(info.st_mode)                       ? "a FIFO"
                                                                          : "a socket";
        return Failure{"cannot read " + path + ": it is " + std::string(what) + ", not a regular file"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the gzFile owns the descriptor and gzclose closes it; only when gzdopen fails must
    // it be closed by hand. Input that is not gzip comes through gzread unchanged.
    gzFile file = ::gzdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return Failure{"cannot read " + path + ": out of memory"};
    }
    ::gzbuffer(file, 1 << 17);
    std::string text;
    char block[1 << 16];
    for (;;) {
        errno = 0;
        const int got = ::gzread(file, block, sizeof block);
        if (got < 0) {
            int code = 0;
            const char* message = ::gzerror(file, &code);
            // Copied before gzclose, which frees the message zlib returned.
            const std::string reason = code == Z_ERRNO ? std::strerror(errno) : message;
            ::gzclose(file);
            return Failure{"cannot read " + path + ": " + reason};
        }
        if (got == 0) {
            break;
        }
        // The limit applies to unpacked bytes, so a small archive cannot fill the memory. `text`
        // never exceeds `largest`, so the subtraction cannot wrap: with a limit of 100 and 90
        // bytes held, a block of 20 is refused because only 10 are left.
        if (static_cast<std::size_t>(got) > largest - text.size()) {
            ::gzclose(file);
            return Failure{"cannot read " + path + ": it holds more than " + std::to_string(largest >> 20) +
                           " MiB (uncompressed); no source of address ranges is that large"};
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    // A gzip file that was cut short also ends with gzread returning 0. Only gzerror tells it from
    // a proper end, and without this check half a source would pass for a whole one.
    int code = 0;
    const char* message = ::gzerror(file, &code);
    const std::string reason = code != Z_OK ? message : "";
    ::gzclose(file);
    if (!reason.empty()) {
        return Failure{"cannot read " + path + ": " + reason};
    }
    return text;
}

std::optional<SourceKind> BinaryKindOf(const std::string& path)
{
    const Result<OpenFile> file = OpenRegularFile(path.c_str());
    if (!file) {
        return std::nullopt;
    }
    std::string start(8, '\0');
    // A file shorter than the span is read whole, which keeps the offset below from going
    // negative.
    const std::uint64_t endLength = std::min<std::uint64_t>(file->size, kMaxMindDbMetadataSpan);
    std::string end(endLength, '\0');
    // Both reads must be complete. A file of fewer than 8 bytes fails the first one and is
    // reported as neither kind.
    const bool read =
        ::pread(file->fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
        ::pread(file->fd, end.data(), end.size(), static_cast<off_t>(file->size - endLength)) ==
            static_cast<ssize_t>(end.size());
    ::close(file->fd);
    if (read && IsLocationDatabase(start)) {
        return SourceKind::Location;
    }
    if (read && IsMaxMindDb(end)) {
        return SourceKind::MaxMindDb;
    }
    return std::nullopt;
}

Status ReadBinarySource(SourceKind kind, const std::string& path, bool verify, SourceRanges* read)
{
    // Opened only to report an unreadable or irregular file in the same words for both formats;
    // the readers open the path again themselves.
    const Result<OpenFile> file = OpenRegularFile(path.c_str());
    if (!file) {
        return Failure{"cannot read " + path + ": " + file.Message()};
    }
    ::close(file->fd);
    // Any other kind goes to the location reader, so callers should pass only the two kinds
    // BinaryKindOf gives. `verify` has no effect on a MaxMind DB.
    if (kind == SourceKind::MaxMindDb) {
        return ReadMaxMindDb(path, read);
    }
    Result<SourceRanges> database = ReadLocationDatabase(path, verify);
    if (!database) {
        return Failure{database.Message()};
    }
    *read = std::move(*database);
    return {};
}

std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated)
{
    if (!stated.empty()) {
        return stated;
    }
    const std::filesystem::path file(path);
    if (kind == SourceKind::DbIp || kind == SourceKind::AsnCsv) {
        // dbip-country-lite-2026-06.csv, dbip-asn-lite-2026-06.csv
        const std::string name = file.filename().string();
        const std::string prefix = kind == SourceKind::DbIp ? "dbip-country-lite-" : "dbip-asn-lite-";
        // The length is tested before the characters are indexed. In dbip-country-lite-2026-06.csv
        // the prefix takes 18 characters, so the year starts at 18, the dash is at 22 and the
        // month starts at 23.
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + 7 &&
            name[prefix.size() + 4] == '-' &&
            IsDate(std::string_view(name).substr(prefix.size(), 4),
                   std::string_view(name).substr(prefix.size() + 5, 2))) {
            return name.substr(prefix.size(), 7) + " (from the file name)";
        }
    }
    if (kind == SourceKind::GeoLite2) {
        // GeoLite2-Country-CSV_20260602/GeoLite2-Country-Blocks-IPv4.csv
        const std::string folder =
            std::filesystem::path(AbsolutePath(path)).parent_path().filename().string();
        const std::size_t underscore = folder.rfind('_');
        const std::string date = underscore == std::string::npos ? "" : folder.substr(underscore + 1);
        // For GeoLite2-Country-CSV_20260602 the date is 20260602, given as 2026-06-02. A folder
        // renamed to end in _old leaves "old", which is not 8 characters long, and the
        // modification time is used instead.
        if (folder.rfind("GeoLite2-Country-CSV_", 0) == 0 && date.size() == 8 &&
            IsDate(std::string_view(date).substr(0, 4), std::string_view(date).substr(4, 2),
                   std::string_view(date).substr(6, 2))) {
            return date.substr(0, 4) + '-' + date.substr(4, 2) + '-' + date.substr(6, 2) +
                   " (from the folder name)";
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return UtcDate(info.st_mtim.tv_sec, "%Y-%m-%d %H:%M:%S UTC (the file's modification time)");
}
