#include "age_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "command_line/data_paths.h"
#include "command_line/fresher_data.h"
#include "database/base/text_file.h"
#include "database/compiled_index_cache.h"
#include "database/source_date.h"
#include "lookup_status.h"

namespace {

// Whether the note on `data` was said in the last day, by its stamp in the
// cache folder; when not, the stamp is set now. Without a cache folder the
// note is said every time.
bool SaidInTheLastDay(const std::string& data)
{
    const Result<std::filesystem::path> folder = UserCacheFolder();
    if (!folder) {
        return false;
    }
    const std::string stamp = AgeNoteStamp(*folder, data).string();
    struct stat seen {};
    if (::lstat(stamp.c_str(), &seen) == 0 && S_ISREG(seen.st_mode)) {
        const auto said = std::chrono::system_clock::time_point(std::chrono::seconds(seen.st_mtim.tv_sec));
        const auto now = std::chrono::system_clock::now();
        if (said <= now && now - said < std::chrono::hours(24)) {
            return true;
        }
    }
    // The stamp is the account's own regular file: never a link followed, nor a file emptied.
    MakeCacheFolder(*folder);
    const int fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            ::futimens(fd, nullptr);
        }
        ::close(fd);
    }
    return false;
}

}  // namespace

std::optional<std::string> AgeNote(const DatabaseFiles& files, std::string_view start, long maxAge)
{
    const std::optional<SourceAge> age = SourceAgeOf(start, std::chrono::system_clock::now());
    if (!TooOld(age, maxAge) || SaidInTheLastDay(files.data)) {
        return std::nullopt;
    }
    return std::string(kLookupCommandName) + ": the database " + files.data + " is " +
           std::to_string(age->days) + " days old (source date " + Excerpt(age->stated) + "); " +
           FresherDataAdvice(files.data, SourceDay(age->stated)) + "; or see --max-age (said once a day)\n";
}
