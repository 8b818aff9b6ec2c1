/*
 * Composes the texts that tell where a database came from, how old its source is and how to
 * refresh it. NoteOnDataFile gathers the facts from the system (first block, folder permission,
 * age limit, clock) and passes them to NoteOnData, which builds the note from its arguments, so a
 * fixed time and limit can be supplied. The update text repeats the provenance and gains advice
 * when the data is too old.
 */
#include "data_note.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "database/base/text_file.h"
#include "database/data_header.h"
#include "database/source_date.h"

namespace {

std::string DaysOld(long days)
{
    // A source date in the future gives a negative count: -3 reads as 3 days ahead.
    if (days < 0) {
        return std::to_string(-days) + " days ahead of this computer's clock";
    }
    return days == 1 ? "1 day old" : std::to_string(days) + " days old";
}

std::string SourceLines(const DataHeader& header, const std::optional<SourceAge>& age)
{
    if (header.source.empty() && header.kind.empty()) {
        return "Source: no source recorded (the file has no header from terravox-make-data)";
    }
    std::string text = "Source: " + (header.source.empty() ? std::string("not named") : header.source);
    if (!header.kind.empty()) {
        text += ", " + header.kind;
    }
    text += "\nSource date: ";
    if (header.date.empty()) {
        return text + "not stated";
    }
    // A date can be present in the header without yielding an age; it is then still shown as
    // written.
    return text + header.date + (age ? ", " + DaysOld(age->days) : std::string(", its age cannot be told"));
}

// A path as one word of a shell command.
std::string ShellWord(const std::string& path)
{
    std::string word = "'";
    for (const char c : path) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

std::string HowToUpdate(const std::string& file, long days, long maxAge, bool writable)
{
    std::string text = "This data is " + DaysOld(days) + ", older than the " + std::to_string(maxAge) +
                       " days allowed (TERRAVOX_MAX_AGE sets the limit, 0 for none).\n";
    if (writable) {
        return text +
               "Convert it again from its source, once that is updated: terravox-make-data --refresh " +
               "--output " + ShellWord(file);
    }
    return text +
           "Its folder is not yours to write in: ask the administrator to update it, or make a "
           "database of your own with terravox-make-data.";
}

}  // namespace

DataNote NoteOnData(const std::string& path, std::string_view start, bool writable, long maxAge,
                    std::chrono::system_clock::time_point now)
{
    std::error_code ignored;
    const std::string file = std::filesystem::absolute(path, ignored).lexically_normal().string();
    const std::optional<SourceAge> age = SourceAgeOf(start, now);
    DataNote note;
    note.provenance = "Answers from " + file + "\n" + SourceLines(ReadDataHeader(start), age);
    note.tooOld = TooOld(age, maxAge);
    note.update = note.provenance;
    // The age is dereferenced here, so TooOld must not return true for an absent age.
    if (note.tooOld) {
        note.update += "\n\n" + HowToUpdate(file, age->days, maxAge, writable);
    }
    return note;
}

DataNote NoteOnDataFile(const std::string& path)
{
    const Result<std::string> start = ReadFileStart(path.c_str(), kHeaderBlock);
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
    // The folder's permission is tested, not the file's, and it selects between the refresh
    // command and the advice to ask the administrator.
    const bool writable = ::access(folder.c_str(), W_OK) == 0;
    // A failed read passes an empty view, so a note is still made. The view points into start,
    // which outlives the call.
    return NoteOnData(path, start ? std::string_view(*start) : std::string_view(), writable,
                      MaxAgeFromEnvironment(), std::chrono::system_clock::now());
}
