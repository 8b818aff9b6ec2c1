/*
 * Chooses the advice on an old database from what is on disk at the moment of the call. The head
 * of each source file found gives its day, the list is put freshest first, and its front is
 * compared with the database's day: nothing is installed, something is fresher, or nothing is.
 * Each answer starts with the keeper's text, which is empty for the user's own database; that
 * emptiness also tells the command builder whether the database itself may be the output.
 */
#include "fresher_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "command_line/source_paths.h"
#include "data_paths.h"
#include "database/source_date.h"

namespace {

// The first `size` bytes of a file; fewer when it is shorter or unreadable.
std::string Start(const char* path, std::size_t size)
{
    std::string bytes(size, '\0');
    std::FILE* file = std::fopen(path, "rbe");
    bytes.resize(file == nullptr ? 0 : std::fread(bytes.data(), 1, size, file));
    if (file != nullptr) {
        std::fclose(file);
    }
    return bytes;
}

// A location database's creation time: magic "LOCDBXX", a version byte, then
// the time in seconds, big-endian.
std::optional<std::chrono::sys_days> LocationDay(const char* path)
{
    const std::string start = Start(path, 16);
    if (start.size() < 16 || start.compare(0, 7, "LOCDBXX") != 0) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (std::size_t i = 8; i < 16; ++i) {
        // The cast keeps a byte of 0x80 or more from turning negative and setting all the higher
        // bits. Six zero bytes, then 1 and 2, give 1 << 8 | 2 = 258.
        seconds = seconds << 8 | static_cast<unsigned char>(start[i]);
    }
    return std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

// The day of the "Generated:" line in the header of Tor's file.
std::optional<std::chrono::sys_days> TorDay(const char* path)
{
    const std::string start = Start(path, 4096);
    constexpr std::string_view kGenerated = "Generated:";
    const std::size_t at = start.find(kGenerated);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t from = start.find_first_not_of(' ', at + kGenerated.size());
    // With no line end in the bytes read, npos - from is longer than the rest, and substr stops at
    // the end of the text.
    return SourceDay(std::string_view(start).substr(from, start.find('\n', at) - from));
}

std::string DayText(std::optional<std::chrono::sys_days> day)
{
    if (!day) {
        return "of no stated date";
    }
    const std::chrono::year_month_day date(*day);
    char text[32];
    std::snprintf(text, sizeof text, "of %04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Compares the folders themselves, not their spelling, so a symbolic link to the folder matches. A
// folder that does not exist matches nothing: the error gives false.
bool InFolder(const std::string& data, const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(data).parent_path(), folder, error);
}

// Who refreshes a database the user cannot: empty for the user's own.
std::string Keeper(const std::string& data)
{
    if (InFolder(data, kSystemDataFolder)) {
        return "the administrator refreshes the system's database (as root: terravox-make-data --system "
               "--refresh); for one of your own: ";
    }
    if (InFolder(data, PackageDataFolder())) {
        return "a newer terravox-locator-data package brings fresher data; for one of your own: ";
    }
    return {};
}

// The converter's command for the source `from`, into `data` unless it is
// the user's own default database or one that others keep.
std::string Command(const std::string& data, const char* from, bool own)
{
    const auto folder = UserDataFolder();
    // A database of the user's own kept elsewhere, say /srv/geo/data.dat, gets --output
    // '/srv/geo/data.dat'; so does one when the user data folder cannot be told.
    const bool byDefault = !own || (folder && InFolder(data, *folder));
    return std::string("terravox-make-data --from ") + from + (byDefault ? "" : " --output '" + data + "'");
}

}  // namespace

std::vector<InstalledSource> InstalledSources()
{
    std::vector<InstalledSource> sources;
    std::error_code error;
    if (std::filesystem::exists(kLocationDatabase, error)) {
        sources.push_back(
            {kLocationDatabase, "IPFire's location database", "location", LocationDay(kLocationDatabase)});
    }
    if (std::filesystem::exists(kTorRanges, error)) {
        sources.push_back({kTorRanges, "Tor's geoip files", "tor", TorDay(kTorRanges)});
    }
    // An empty day compares below every date, so a source that states none goes last; on equal
    // days the stable sort keeps IPFire's before Tor's.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const InstalledSource& a, const InstalledSource& b) { return a.day > b.day; });
    return sources;
}

std::string FresherDataAdvice(const std::string& data, std::optional<std::chrono::sys_days> day)
{
    const std::string keeper = Keeper(data);
    const std::vector<InstalledSource> sources = InstalledSources();
    if (sources.empty()) {
        return keeper +
               "no source is installed here: Debian's libloc-database (IPFire's location database) or "
               "tor-geoipdb brings one, then terravox-make-data converts it";
    }
    const InstalledSource& freshest = sources.front();
    // A database of no known day counts as older than a dated source; a source of the same day is
    // not fresher.
    if (freshest.day && (!day || *freshest.day > *day)) {
        return keeper + "fresher data is installed, " + freshest.name + " " + DayText(freshest.day) +
               ": convert it with " + Command(data, freshest.from, keeper.empty());
    }
    std::string installed;
    for (const InstalledSource& source : sources) {
        installed += (installed.empty() ? "" : ", ") + std::string(source.name) + " " + DayText(source.day);
    }
    // The command names the location source whatever heads the list, since that is the one the
    // fetch renews.
    return keeper + "no source installed here is fresher (" + installed +
           "); as root, location update fetches IPFire's newest over the network, then " +
           Command(data, "location", keeper.empty());
}
