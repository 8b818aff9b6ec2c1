/*
 * Builds the command's messages as finished lines of text and leaves the printing to the caller.
 * The notes return an empty optional when there is nothing to say, and otherwise pass their text
 * through Said.
 */
#include "command_notes.h"

#include "answer_fields.h"
#include "database/data_header.h"
#include "lookup_status.h"

std::string Said(std::string_view text)
{
    std::string line = kLookupCommandName;
    line += ": ";
    line += text;
    line += '\n';
    return line;
}

std::string AnswersNotWritten(std::string_view reason)
{
    return Said("cannot write the answers: " + std::string(reason));
}

std::string Data6SourceMismatch(std::string_view data, std::string_view data6, const DatabaseFiles& files)
{
    // Both headers are parsed and compared, and the difference goes in brackets after the two file
    // names; an empty string means no mismatch.
    if (const std::string difference = SourceDifference(ReadDataHeader(data), ReadDataHeader(data6));
        !difference.empty()) {
        return files.data6 + " is of another source than " + files.data + " (" + difference + ")";
    }
    return {};
}

std::optional<std::string> Data6Note(const IndexedDatabase& database, std::string_view header)
{
    // Tested first, so no IPv6 header is asked for when that database does not exist.
    if (!database.Data6Exists()) {
        return std::nullopt;
    }
    const std::string mismatch = Data6SourceMismatch(header, database.HeaderText(true), database.Files());
    if (mismatch.empty()) {
        return std::nullopt;
    }
    return Said(mismatch + "; their answers may disagree");
}

std::optional<std::string> NoIPv6DataNote(std::string_view input, const Answer& answer, bool ipv6Data,
                                          const std::string& data6)
{
    // The cheap tests come first, since this runs for each recorded answer. StatusName is reached
    // only when ipv6Data is false, which is why false is passed.
    if (ipv6Data || answer.kind != AnswerKind::NotFound ||
        StatusName(input, answer, false) != "no-ipv6-data") {
        return std::nullopt;
    }
    return Said("there is no IPv6 database (" + data6 +
                " does not exist): IPv6 addresses answer UNKOWN, status no-ipv6-data");
}
