/*
 * Prints what is known of the files an opened database answers from and reduces it to one outcome.
 * WriteDatabaseInfo goes through the main file, the IPv6 file and the AS file, and passes each
 * text it reads to WriteFileInfo, which checks it against its seal, prints the common lines and
 * returns an outcome for that file. The outcomes are merged with std::max, so the enumerators of
 * InfoOutcome must stay declared from best to worst. The texts are read from disk again here,
 * while record counts and load times come from what the database kept when it was opened.
 */
#include "database_info.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "command_notes.h"
#include "database/base/text_file.h"
#include "database/data_header.h"
#include "database/integrity.h"
#include "database/source_date.h"

namespace {

// A failed read gives an empty text, so the callers carry on with the report and have no error
// path for it.
std::string TextOf(const std::string& path)
{
    Result<std::string> text = ReadRegularFile(path.c_str());
    return text ? std::move(*text) : std::string();
}

// One database file: its name, records, whether it is as the converter wrote
// it, and the load time when there is one. What that makes of the file.
InfoOutcome WriteFileInfo(std::ostream& out, const std::string& path, std::string_view text,
                          std::size_t records, double loadMilliseconds, const char* kind = "")
{
    const IntegrityCheck check = CheckIntegrity(text);
    out << kind << "database: " << path << '\n' << kind << "records: " << records << '\n';
    out << kind << "integrity: " << Describe(check.integrity);
    if (check.integrity == Integrity::Changed || check.integrity == Integrity::CutShort) {
        out << " (" << check.ranges << " range lines, " << check.sealedRanges << " written)";
    }
    out << '\n';
    // A negative time means there is none to show: the IPv6 and AS calls pass -1. With one fixed
    // decimal, 12.34 prints as 12.3 ms.
    if (loadMilliseconds >= 0) {
        out << kind << "load time: " << std::fixed;
        out.precision(1);
        out << loadMilliseconds << " ms\n";
    }
    // A file of no range is no database, unless the seal vouches that none was written.
    if (records == 0 && check.integrity != Integrity::Intact) {
        return InfoOutcome::HoldsNoRange;
    }
    // Reached only with records, or with an intact seal: a file cut short before its first record
    // has already returned HoldsNoRange above.
    if (check.integrity == Integrity::CutShort) {
        return InfoOutcome::Damaged;
    }
    return check.integrity == Integrity::Changed ? InfoOutcome::Changed : InfoOutcome::AsWritten;
}

// The AS data: its file, ranges and seal as for the databases, its source
// and age, or why there is none.
InfoOutcome WriteAsInfo(std::ostream& out, const IndexedDatabase& database)
{
    const AsLookup* as = database.As();
    // Having no AS data is no defect: AsWritten is the lowest outcome, so it leaves the caller's
    // maximum as it was.
    if (as == nullptr) {
        out << "AS data: none (" << database.AsState() << ")\n";
        return InfoOutcome::AsWritten;
    }
    const std::string text = TextOf(database.Files().asn);
    // --info opens the AS data with its text, which loaded, or there would be none.
    const AsData& data = **as->Data();
    // The prefix goes before each line printed, as in "AS records: 12", where 12 is the IPv4 and
    // IPv6 ranges together.
    const InfoOutcome outcome =
        WriteFileInfo(out, database.Files().asn, text, data.ranges4.size() + data.ranges6.size(), -1, "AS ");
    out << "AS numbers named: " << data.names.size() << '\n';
    const DataHeader header = ReadDataHeader(text);
    if (!header.source.empty()) {
        out << "AS source: " << header.source << (header.kind.empty() ? "" : " (" + header.kind + ")")
            << '\n';
    }
    if (const std::optional<SourceAge> age = SourceAgeOf(text, std::chrono::system_clock::now())) {
        out << "AS source age: " << age->days << " days (source date " << age->stated << ")\n";
    }
    return outcome;
}

}  // namespace

InfoOutcome WriteDatabaseInfo(std::ostream& out, const IndexedDatabase& database, bool noCache)
{
    const DatabaseFiles& files = database.Files();
    // --info opens the database with its text.
    const TextSummary text = *database.Text();
    // Read once and kept to the end of the function: the seal check, the source age, the IPv6
    // comparison and the header lines at the bottom all work on this one text.
    const std::string dataText = TextOf(files.data);
    InfoOutcome outcome = WriteFileInfo(out, files.data, dataText, text.records, text.loadMilliseconds);
    if (const std::optional<SourceAge> age = SourceAgeOf(dataText, std::chrono::system_clock::now())) {
        out << "source age: " << age->days << " days (source date " << age->stated << ")\n";
    }
    // Separate from the record count: a file can have records of which none converts, and
    // WriteFileInfo sees only their number. The maximum lifts Changed to HoldsNoRange but leaves
    // Damaged alone.
    if (!text.holdsARange) {
        out << "ranges: none (not one line converts to a range; it is no database)\n";
        outcome = std::max(outcome, InfoOutcome::HoldsNoRange);
    }
    // A file that exists but did not load goes to the else branch, which tells the two cases
    // apart.
    if (database.Data6Exists() && text.data6Loaded) {
        const InfoOutcome outcome6 =
            WriteFileInfo(out, files.data6, TextOf(files.data6), text.records6, -1, "IPv6 ");
        if (outcome6 == InfoOutcome::HoldsNoRange) {
            out << "IPv6 ranges: none (not one line converts to a range; it is no database)\n";
        }
        outcome = std::max(outcome, outcome6);
        if (const std::string mismatch = Data6SourceMismatch(dataText, database.HeaderText(true), files);
            !mismatch.empty()) {
            out << "IPv6 source: " << mismatch << '\n';
        }
    } else {
        out << "IPv6 database: none (" << files.data6
            << (database.Data6Exists() ? " did not load)\n" : " not found)\n");
        // Damaged is the highest outcome, so plain assignment equals the maximum here. A file that
        // is not there leaves the outcome as it was.
        outcome = database.Data6Exists() ? InfoOutcome::Damaged : outcome;
    }
    outcome = std::max(outcome, WriteAsInfo(out, database));
    out << "compiled index: ";
    if (noCache) {
        out << "not used (--no-cache)\n";
    } else {
        out << (database.CompiledIndexUsed() ? files.compiledIndex + " (usable)"
                                             : database.CompiledIndexState())
            << '\n';
    }
    for (const std::string_view line : HeaderLines(dataText)) {
        if (!IsCheckpointsLine(line)) {
            out << line << '\n';
        }
    }
    return outcome;
}
