/*
 * Compares a newly converted database with the text of the one it would replace, before anything
 * is overwritten. ReadReplaced supplies that old text, RequireNotOlder weighs the source dates in
 * the two headers, and CopyToKeep picks a name and mode for a copy of the old text. CopyToKeep
 * writes nothing itself: the caller has to store the copy before the replacement.
 */
#include "replaced_database.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "database/base/atomic_file.h"
#include "database/data_header.h"
#include "database/integrity.h"
#include "database/source_date.h"
#include "source_files.h"

Result<std::string> ReadReplaced(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::string();
    }
    return ReadSourceFile(path);
}

Status RequireNotOlder(const std::string& path, const std::string& replaced, const std::string& converted)
{
    const std::string was = ReadDataHeader(replaced).date;
    const std::string now = ReadDataHeader(converted).date;
    const auto wasDay = SourceDay(was);
    const auto nowDay = SourceDay(now);
    // A date past tomorrow is no date: it must not bar every real source.
    const auto tomorrow =
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(1);
    // Only a strictly older day is refused, so converting the same source again passes. With
    // 2026-06-02 in place, 2026-05-01 fails and 2026-06-02 does not.
    if (!wasDay || !nowDay || !(*nowDay < *wasDay) || tomorrow < *wasDay) {
        return {};
    }
    return Failure{"the source is older than the data it would replace: its date is " + now + ", and " +
                   path + " holds data of " + was +
                   "; nothing was written (--allow-older converts it all the same)"};
}

std::optional<KeptCopy> CopyToKeep(const std::string& path, const std::string& replaced)
{
    const Integrity integrity = CheckIntegrity(replaced).integrity;
    // A missing database and an empty one both arrive as empty text, and neither has anything to
    // keep.
    if (replaced.empty() || (integrity != Integrity::Changed && integrity != Integrity::Unsealed)) {
        return std::nullopt;
    }
    KeptCopy copy{path + ".edited", ModeToKeep(path), {}};
    const auto taken = [](const std::string& name) {  // a dangling symbolic link too
        std::error_code error;
        return std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found;
    };
    // Earlier copies are not overwritten: with .edited and .edited.1 present, the new one becomes
    // .edited.2.
    for (int n = 1; taken(copy.path); ++n) {
        copy.path = path + ".edited." + std::to_string(n);
    }
    copy.note = path +
                (integrity == Integrity::Changed ? " was edited since it was written"
                                                 : " was not written by this converter (it has no seal)") +
                "; it is kept as " + copy.path;
    return copy;
}
