#include "age_note.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

#include "command_line/data_paths.h"
#include "command_line/fresher_data.h"
#include "database/compiled_index_cache.h"
#include "database/source_date.h"
#include "database/text_file.h"
#include "lookup_command.h"

namespace {

// Whether the note on `data` was said in the last day, by its stamp in the
// cache folder; when not, the stamp is set now. Without a cache folder the
// note is said every time.
bool SaidInTheLastDay(const std::string& data)
{
    const std::optional<std::filesystem::path> folder = UserCacheFolder();
    if (!folder) {
        return false;
    }
    const std::filesystem::path stamp = AgeNoteStamp(*folder, data);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    const auto said = std::filesystem::last_write_time(stamp, error);
    if (!error && said <= now && now - said < std::chrono::hours(24)) {
        return true;
    }
    MakeCacheFolder(*folder);
    std::ofstream{stamp};
    std::filesystem::last_write_time(stamp, now, error);
    return false;
}

}  // namespace

void SayIfOld(const DatabaseFiles& files, std::string_view start, long maxAge, std::ostream& err)
{
    const std::optional<SourceAge> age = SourceAgeOf(start, std::chrono::system_clock::now());
    if (!TooOld(age, maxAge) || SaidInTheLastDay(files.data)) {
        return;
    }
    err << kLookupCommandName << ": the database " << files.data << " is " << age->days
        << " days old (source date " << Excerpt(age->stated) << "); "
        << FresherDataAdvice(files.data, SourceDay(age->stated)) << "; or see --max-age (said once a day)\n";
}
