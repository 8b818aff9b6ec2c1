#include "quick_answer.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "age_note.h"
#include "answer_filter.h"
#include "answer_writer.h"
#include "code_pages.h"
#include "command_line/data_paths.h"
#include "command_line/version_alone.h"
#include "command_notes.h"
#include "database/indexed_database.h"
#include "database/source_date.h"
#include "lookup_input.h"
#include "lookup_status.h"
#include "network_answer.h"
#include "text_sink.h"

namespace {

// On standard error, unbuffered, as the command's notes go.
void Say(const std::string& line) { (void)WriteAll(STDERR_FILENO, line.data(), line.size()); }

// The status to exit with: `status`, or IoError after saying why the answers
// could not be written (`error`, an errno; 0 when they were).
int Written(int error, LookupStatus status)
{
    if (error != 0) {
        Say(AnswersNotWritten(std::strerror(error)));
        return static_cast<int>(LookupStatus::IoError);
    }
    return static_cast<int>(status);
}

// The files the command answers from without options: the first database of
// the usual places, data6.dat beside it, and its compiled index.
Result<DatabaseFiles> UsualFiles()
{
    Result<std::string> found = FindData();
    if (!found) {
        return found.Why();
    }
    DatabaseFiles files;
    files.data = std::move(*found);
    files.data6 = Data6Beside(files.data);
    files.compiledIndex = CompiledIndexPathFor(files.data, files.data6);
    files.use = IndexUse::Few;
    return files;
}

// The command's run for one input, step by step as Run in lookup_command.cpp
// takes it with every option at its default.
int AnswerInput(const char* input, std::unique_ptr<IndexedDatabase>* kept)
{
    const Result<DatabaseFiles> files = UsualFiles();
    if (!files) {
        Say(Said(files.Message()));
        return static_cast<int>(LookupStatus::DatabaseError);
    }
    Result<std::unique_ptr<IndexedDatabase>> opened =
        IndexedDatabase::Open(*files, false, [](const std::string& note) { Say(Said(note)); });
    if (!opened) {
        Say(Said(opened.Message()));
        return static_cast<int>(LookupStatus::DatabaseError);
    }
    IndexedDatabase& database = **opened;
    *kept = std::move(*opened);
    const std::string header = database.HeaderText(false);
    if (const std::optional<std::string> note = AgeNote(*files, header, MaxAgeFromEnvironment())) {
        Say(*note);
    }
    if (const std::optional<std::string> note = Data6Note(database, header)) {
        Say(*note);
    }
    const Result<Answer> answer = database.Find(input);
    if (!answer) {
        Say(Said(answer.Message()));
        return static_cast<int>(LookupStatus::DatabaseError);
    }
    OutputStyle style;
    style.ipv6Data = database.Data6Exists();
    if (const std::optional<std::string> note =
            NoIPv6DataNote(input, *answer, style.ipv6Data, files->data6)) {
        Say(*note);
    }
    FdSink sink(STDOUT_FILENO);
    {
        AnswerWriter writer(sink, style);
        writer.Write(input, *answer);
    }
    (void)database.SaveCompiledIndex();  // as the command: failing, the next run reads the text too
    return Written(sink.Error(),
                   FoundKinds().Counts(*answer) ? LookupStatus::AllFound : LookupStatus::SomeNotFound);
}

}  // namespace

std::optional<int> AnswerQuickly(int argc, const char* const* argv, std::unique_ptr<IndexedDatabase>* kept)
{
    if (const std::optional<std::string> version = VersionAlone(kLookupCommandName, argc, argv)) {
        return Written(WriteAll(STDOUT_FILENO, version->data(), version->size()), LookupStatus::AllFound);
    }
    if (!OneInputAlone(argc, argv) || WrittenAsNetwork(argv[1]) || NamesFile(argv[1])) {
        return std::nullopt;
    }
    MapProgramCode();
    try {
        return AnswerInput(argv[1], kept);
    } catch (const std::bad_alloc&) {
        Say(Said("out of memory"));
        return static_cast<int>(LookupStatus::DatabaseError);
    }
}
