#include "lookup_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "age_note.h"
#include "batch.h"
#include "command_line/data_paths.h"
#include "command_line/version_alone.h"
#include "command_notes.h"
#include "database/as_networks.h"
#include "database/base/text_file.h"
#include "database/indexed_database.h"
#include "database/source_date.h"
#include "database_info.h"
#include "fd_stream.h"
#include "file_rounds.h"
#include "lookup_options.h"

namespace {

// The reason a stream failed, where its buffer kept one.
template <class Buffer, class Stream>
std::string StreamError(const Stream& stream)
{
    const auto* buffer = dynamic_cast<const Buffer*>(stream.rdbuf());
    return buffer != nullptr && buffer->Error() != 0 ? std::strerror(buffer->Error()) : "input/output error";
}

// Every way out flushes the answers and reports a failed read or write.
int Finish(int status, std::istream& in, std::ostream& out, std::ostream& err)
{
    out.flush();
    if (in.bad()) {
        err << kLookupCommandName << ": cannot read the addresses: " << StreamError<FdInputBuffer>(in)
            << '\n';
        return static_cast<int>(LookupStatus::IoError);
    }
    if (!out) {
        err << AnswersNotWritten(StreamError<FdOutputBuffer>(out));
        return static_cast<int>(LookupStatus::IoError);
    }
    return status;
}

// The files to answer from: the database named, or the first that exists of
// the usual places, with data6.dat beside it unless one is named. Nothing,
// after saying where it looked, when there is none.
std::optional<DatabaseFiles> FindDatabase(const LookupOptions& options, std::ostream& err)
{
    DatabaseFiles files;
    files.data = options.data;
    files.data6 = options.data6;
    files.data6Named = options.data6Named;
    if (files.data.empty()) {
        Result<std::string> found = FindData();
        if (!found) {
            err << Said(found.Message());
            return std::nullopt;
        }
        files.data = std::move(*found);
    }
    if (!files.data6Named) {
        files.data6 = Data6Beside(files.data);
    }
    if (options.wantAs) {
        files.asnNamed = !options.asn.empty();
        files.asn = files.asnNamed ? options.asn : AsDataBeside(files.data);
    }
    if (!options.noCache) {
        files.compiledIndex = CompiledIndexPathFor(files.data, files.data6);
    }
    // Addresses given as arguments alone: a few lookups, not a batch.
    const bool fromFiles =
        options.inputs.empty() || std::any_of(options.inputs.begin(), options.inputs.end(),
                                              [](const LookupInput& input) { return input.file; });
    files.use = fromFiles ? IndexUse::Batch : IndexUse::Few;
    return files;
}

// Lines of addresses answered: fails as the batch does.
Status AnswerLines(Batch& batch, std::istream& lines)
{
    const Result<bool> answered = batch.AnswerLines(lines);
    return answered ? Status() : answered.Why();
}

// A file of addresses. Fails when it cannot be read (InputOutput), or as the
// batch does.
Status AnswerFile(Batch& batch, const LookupOptions& options, const std::string& path, std::istream& in,
                  std::ostream& out, std::ostream& err)
{
    if (path == "-") {
        return AnswerLines(batch, in);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure{"cannot read " + path + ": " + std::strerror(errno), FailureKind::InputOutput};
    }
    if (const std::size_t threads = ThreadsFor(options, fd); threads > 1 && batch.Splittable()) {
        const Status answered = AnswerInParts(batch, fd, threads, path, out, err);
        ::close(fd);
        return answered;
    }
    FdInputBuffer buffer(fd);
    std::istream lines(&buffer);
    const Status answered = AnswerLines(batch, lines);
    ::close(fd);
    if (lines.bad()) {
        return Failure{"cannot read " + path + ": " + StreamError<FdInputBuffer>(lines),
                       FailureKind::InputOutput};
    }
    return answered;
}

// The inputs in the order given, or standard input when there are none.
Status AnswerInputs(Batch& batch, const LookupOptions& options, std::istream& in, std::ostream& out,
                    std::ostream& err)
{
    if (options.inputs.empty()) {
        return AnswerLines(batch, in);
    }
    for (const LookupInput& input : options.inputs) {
        if (input.file) {
            if (const Status answered = AnswerFile(batch, options, input.value, in, out, err); !answered) {
                return answered;
            }
        } else if (const Result<bool> answered = batch.AnswerInput(input.value); !answered) {
            return answered.Why();
        }
        if (!out) {
            break;
        }
    }
    return {};
}

// --networks-of: the networks, and whether there were any.
int ListNetworks(IndexedDatabase& database, const LookupOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err)
{
    const bool ofAs = !options.networksOfAs.empty();
    if (ofAs && database.As() == nullptr) {
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);  // said before
    }
    // A run that answers from the compiled AS index reads the text for its networks now.
    if (const Status loaded = ofAs ? database.As()->LoadText() : Status(); !loaded) {
        err << kLookupCommandName << ": the AS data " << loaded.Message() << '\n';
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    const Result<std::vector<CountryNetwork>> ranges =
        ofAs ? AsNetworksOf(**database.As()->Data(), options.networksOfAs)
             : NetworksOf(database, options.networksOf);
    if (!ranges) {
        err << Said(ranges.Message());
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    std::string label;
    for (const std::string& code : options.networksOf) {
        label += (label.empty() ? "" : "_") + code;
    }
    for (const std::uint32_t asn : options.networksOfAs) {
        label += (label.empty() ? "" : "_") + AsText(asn);
    }
    WriteNetworks(out, *ranges, options.networksFormat, options.cidr, label, options.style, ofAs);
    const LookupStatus status = ranges->empty() ? LookupStatus::SomeNotFound : LookupStatus::AllFound;
    return Finish(static_cast<int>(status), in, out, err);
}

// What a run whose inputs could not all be answered says and gives back:
// an input that could not be read, the database failing, memory running out.
int Failed(const Status& failure, Batch& batch, std::istream& in, std::ostream& out, std::ostream& err)
{
    switch (failure.Kind()) {
        case FailureKind::OutOfMemory:
            err << Said(failure.Message());
            return static_cast<int>(LookupStatus::DatabaseError);
        case FailureKind::InputOutput:
            batch.Flush();
            err << kLookupCommandName << ": " << failure.Message() << '\n';
            out.flush();
            return static_cast<int>(LookupStatus::IoError);
        default:
            batch.Flush();
            err << Said(failure.Message());
            return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
}

// Opens the database, answers the inputs (or says what --info says), and
// keeps the compiled index for the next run.
int Run(const LookupOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
        std::unique_ptr<IndexedDatabase>* kept)
{
    const std::optional<DatabaseFiles> files = FindDatabase(options, err);
    if (!files) {
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    auto notes = [&err](const std::string& note) { err << Said(note); };
    Result<std::unique_ptr<IndexedDatabase>> opened = IndexedDatabase::Open(*files, options.info, notes);
    if (!opened) {
        err << Said(opened.Message());
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    IndexedDatabase& database = **opened;
    // Handed over on every way out, after what the run does with it.
    const auto handOver = [&opened, kept](void*) {
        if (kept != nullptr) {
            *kept = std::move(*opened);
        }
    };
    const std::unique_ptr<void, decltype(handOver)> handedOver(&database, handOver);
    if (options.info) {
        static constexpr LookupStatus kInfoStatus[] = {LookupStatus::AllFound, LookupStatus::Changed,
                                                       LookupStatus::NoRange, LookupStatus::Damaged};
        const InfoOutcome outcome = WriteDatabaseInfo(out, database, options.noCache);
        return Finish(static_cast<int>(kInfoStatus[static_cast<int>(outcome)]), in, out, err);
    }
    // What the headers tell, read once.
    const std::string header = database.HeaderText(false);
    if (const std::optional<std::string> note = AgeNote(*files, header, options.maxAge)) {
        err << *note;
    }
    if (options.wantAs && !options.info && database.As() == nullptr) {
        err << kLookupCommandName << ": no AS data: " << database.AsState()
            << "; the AS stays empty. Make it with terravox-make-data --from location (libloc-database), "
               "--from mmdb (an ASN database) or --from asn-csv\n";
    }
    if (!options.networksOf.empty() || !options.networksOfAs.empty()) {
        return ListNetworks(database, options, in, out, err);
    }
    if (const std::optional<std::string> note = Data6Note(database, header)) {
        err << *note;
    }
    LookupOptions run = options;
    run.style.ipv6Data = database.Data6Exists();
    Batch batch(database, run, out, err);
    if (const Status answered = AnswerInputs(batch, options, in, out, err); !answered) {
        return Failed(answered, batch, in, out, err);
    }
    const LookupStatus status = batch.End();
    // One that cannot be written (no cache folder, a full disk) only means
    // the next run reads the text too.
    (void)database.SaveCompiledIndex();
    return Finish(static_cast<int>(status), in, out, err);
}

}  // namespace

int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                     std::ostream& err, std::unique_ptr<IndexedDatabase>* kept)
{
    if (const std::optional<std::string> version = VersionAlone(kLookupCommandName, argc, argv)) {
        out << *version;
        return Finish(0, in, out, err);
    }
    LookupOptions options;
    if (const std::optional<int> status = ParseLookupOptions(argc, argv, out, err, &options)) {
        return Finish(*status, in, out, err);
    }
    try {
        return Run(options, in, out, err, kept);
    } catch (const std::bad_alloc&) {
        err << Said("out of memory");
        return static_cast<int>(LookupStatus::DatabaseError);
    }
}
