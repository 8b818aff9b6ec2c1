#include "lookup_command.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "answer_counts.h"
#include "answer_writer.h"
#include "command_line.h"
#include "compiled_index_cache.h"
#include "data_paths.h"
#include "database_info.h"
#include "fd_stream.h"
#include "file_identity.h"
#include "file_parts.h"
#include "indexed_database.h"
#include "line_reader.h"
#include "lookup_options.h"
#include "name_resolver.h"
#include "network_answer.h"
#include "source_date.h"
#include "text_file.h"

namespace {

constexpr const char* kName = "terravox-lookup";
static_assert(static_cast<int>(LookupStatus::UsageError) == kUsageErrorStatus);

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
        err << kName << ": cannot read the addresses: " << StreamError<FdInputBuffer>(in) << '\n';
        return static_cast<int>(LookupStatus::IoError);
    }
    if (!out) {
        err << kName << ": cannot write the answers: " << StreamError<FdOutputBuffer>(out) << '\n';
        return static_cast<int>(LookupStatus::IoError);
    }
    return status;
}

// Where the compiled index of these databases is kept: one file per pair of database
// paths in the cache folder, or nothing when there is no cache folder.
std::string CompiledIndexPath(const std::string& data, const std::string& data6)
{
    const std::optional<std::filesystem::path> folder = UserCacheFolder();
    if (!folder) {
        return {};
    }
    return CompiledIndexFile(*folder, data, data6).string();
}

// The files to answer from: the database named, or the first that exists of
// the usual places, with data6.dat beside it unless one is named. Nothing,
// after saying where it looked, when there is none.
std::optional<DatabaseFiles> FindDatabase(const LookupOptions& options, std::ostream& err)
{
    DatabaseFiles files{options.data, options.data6, options.data6Named, {}};
    if (files.data.empty()) {
        const std::vector<DataPlace> places = DataPlaces();
        const auto found = std::find_if(places.begin(), places.end(), [](const DataPlace& place) {
            std::error_code unreadable;  // a name too long to be a file, say: no database there
            return std::filesystem::exists(place.path, unreadable);
        });
        if (found == places.end()) {
            err << kName << ": no country database found; looked for";
            for (const DataPlace& place : places) {
                err << (&place == &places.front() ? " " : ", ") << place.path << " (" << place.label << ')';
            }
            err << ". Make one with terravox-make-data, or name one with --data.\n";
            return std::nullopt;
        }
        files.data = found->path;
    }
    if (!files.data6Named) {
        files.data6 = Data6Beside(files.data);
    }
    if (!options.noCache) {
        files.compiledIndex = CompiledIndexPath(files.data, files.data6);
    }
    return files;
}

// One run's answers: each input looked up and written, or counted for the
// summary, until the output fails or the database does.
class Batch {
public:
    Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err)
        : database_(database), options_(options), out_(out), err_(err), writer_(out, options.style)
    {
        if (options.summary) {
            return;
        }
        if (!options.style.fields.empty()) {
            writer_.WriteFieldsHeader();
        } else if (options.inLines) {
            writer_.WriteLineHeader();
        } else {
            writer_.WriteHeader();
        }
    }

    // A part of a file, answered on a thread of its own into `out` and `err`,
    // which the run writes in order: no header, lookups from the compiled
    // index only. It stops at a line it cannot answer so (a network, a
    // damaged block), which the run then answers on its own thread.
    struct Part {};
    Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err, Part)
        : database_(database),
          options_(options),
          out_(out),
          err_(err),
          writer_(out, options.style),
          part_(true)
    {
    }

    // Whether a file may be answered in parts: each input's answer is its
    // own, and the compiled index answers.
    bool Splittable() const
    {
        return !options_.inLines && !options_.summary && !options_.resolve && options_.style.ipv6Data &&
               database_.CompiledIndexUsed();
    }

    // A part of this run's, answering into `out` and `err`.
    std::unique_ptr<Batch> NewPart(std::ostream& out, std::ostream& err) const
    {
        return std::make_unique<Batch>(database_, options_, out, err, Part{});
    }

    // The lines a part answered before it stopped, or all of its lines,
    // since the part began.
    std::size_t Answered() const { return answered_; }
    void BeginPart() { answered_ = 0; }

    // Takes a part's exit status and matches in.
    void Absorb(const Batch& part)
    {
        if (part.status_ != LookupStatus::AllFound) {
            status_ = part.status_;
        }
        matched_ = matched_ || part.matched_;
    }

    // Answers one input, which is followed by a zero byte; false when the
    // database failed (or a part stopped).
    bool AnswerInput(std::string_view input)
    {
        Network network;
        std::string why;
        switch (ParseNetwork(input, &network, &why)) {
            case NetworkText::Network:
                return !part_ && AnswerNetwork(input, network);
            case NetworkText::Bad:
                err_ << kName << ": " << input << ": " << why << '\n';
                Record(input, Answer::Of(AnswerKind::Invalid));
                return true;
            case NetworkText::NotNetwork:
                break;
        }
        const std::optional<Answer> answer =
            part_ ? database_.FindShared(input.data()) : database_.Find(input.data());
        if (!answer) {
            return false;
        }
        if (answer->kind == AnswerKind::Invalid && options_.resolve && IsHostName(input)) {
            return AnswerName(input);
        }
        Record(input, *answer);
        return true;
    }

    // Answers every line of `lines`, as inputs or as lines that hold
    // addresses; false when the database failed.
    bool AnswerLines(std::istream& lines)
    {
        LineReader reader(lines);
        std::string_view line;
        while (out_ && reader.Next(&line)) {
            if (!(options_.inLines ? AnswerInLine(line) : AnswerInput(line))) {
                return false;
            }
            ++answered_;
        }
        return true;
    }

    // Writes what is held, and the summary.
    LookupStatus End()
    {
        writer_.Flush();
        if (options_.summary) {
            counts_.Write(writer_);
            writer_.Flush();
        }
        if (options_.filter.Active()) {
            return matched_ ? LookupStatus::AllFound : LookupStatus::SomeNotFound;
        }
        return status_;
    }

    void Flush() { writer_.Flush(); }

private:
    // An input's answer, counted, filtered and written.
    void Record(std::string_view input, const Answer& answer)
    {
        Tally(answer);
        SayIfNoIPv6Data(input, answer);
        if (!options_.filter.Passes(answer)) {
            return;
        }
        matched_ = true;
        if (options_.summary) {
            counts_.Count(input, answer, options_.style.summaryBy);
        } else if (!options_.style.fields.empty()) {
            writer_.WriteFields(input, answer, 0, 0);
        } else {
            writer_.Write(input, answer);
        }
    }

    // --resolve: each address of a host name, answered as "name (address)".
    bool AnswerName(std::string_view name)
    {
        const Result<std::vector<std::string>> addresses = ResolveName(std::string(name));
        if (!addresses || addresses->empty()) {
            err_ << kName << ": cannot resolve " << name << ": "
                 << (addresses ? "it has no address" : addresses.Message()) << '\n';
            Record(name, Answer::Of(AnswerKind::Invalid));
            return true;
        }
        for (const std::string& address : *addresses) {
            const std::optional<Answer> answer = database_.Find(address.c_str());
            if (!answer) {
                return false;
            }
            Record(std::string(name) + " (" + address + ")", *answer);
        }
        return true;
    }

    // A network: the answers that cover it, in their shares.
    bool AnswerNetwork(std::string_view input, const Network& network)
    {
        const std::optional<std::vector<NetworkPart>> covered = CoverNetwork(database_, network);
        if (!covered) {
            return false;
        }
        std::vector<PartAnswer> parts;
        bool passes = false;
        for (const NetworkPart& part : *covered) {
            Tally(part.answer);
            passes = passes || options_.filter.Passes(part.answer);
            parts.push_back(
                {AddressText(network.ipv6, part.first), AddressText(network.ipv6, part.last), part.answer});
        }
        if (!passes) {
            return true;
        }
        matched_ = true;
        const std::string summary = NetworkSummary(*covered);
        if (options_.summary) {
            counts_.Count(summary);
        } else if (!options_.style.fields.empty()) {
            for (const PartAnswer& part : parts) {
                writer_.WriteFields(input, part.answer, 0, 0, &part);
            }
        } else {
            writer_.WriteNetwork(input, summary, parts);
        }
        return true;
    }

    // Once a run: IPv6 addresses answer UNKOWN because there is no IPv6 database.
    void SayIfNoIPv6Data(std::string_view input, const Answer& answer)
    {
        if (!options_.style.ipv6Data && !saidNoIPv6Data_ && answer.kind == AnswerKind::NotFound &&
            StatusName(input, answer, false) == "no-ipv6-data") {
            err_ << kName << ": there is no IPv6 database (" << database_.Files().data6
                 << " does not exist): IPv6 addresses answer UNKOWN, status no-ipv6-data\n";
            saidNoIPv6Data_ = true;
        }
    }

    void Tally(const Answer& answer)
    {
        if (!options_.found.Counts(answer.kind)) {
            status_ = LookupStatus::SomeNotFound;
        }
    }

    // --in-lines: the line's addresses, answered, and the line written when
    // one of them passes the filter.
    bool AnswerInLine(std::string_view line)
    {
        ++lineNumber_;
        if (!FindInLine(line)) {
            return false;
        }
        // A line without an address is kept unless a filter asks for some answer.
        const bool passes = !options_.filter.Active() ||
                            std::any_of(found_.begin(), found_.end(), [this](const LineAnswer& found) {
                                return options_.filter.Passes(found.answer);
                            });
        if (!passes) {
            return true;
        }
        matched_ = matched_ || !found_.empty();
        if (!options_.summary && options_.style.fields.empty()) {
            writer_.WriteLine(line, lineNumber_, found_);
            return true;
        }
        for (const LineAnswer& found : found_) {
            if (options_.summary) {
                counts_.Count(found.address.text, found.answer, options_.style.summaryBy);
            } else {
                writer_.WriteFields(found.address.text, found.answer, lineNumber_, found.address.offset + 1);
            }
        }
        return true;
    }

    // The answer for an address found in a line: dotted IPv4 from the
    // number the finder read, as the text reads.
    std::optional<Answer> FindFound(const FoundAddress& address)
    {
        if (address.dotted) {
            return database_.FindNumber(address.number);
        }
        char text[64];  // an address found is at most 45 bytes
        std::memcpy(text, address.text.data(), address.text.size());
        text[address.text.size()] = '\0';
        return database_.Find(text);
    }

    // The addresses of the line that are asked for, with their answers.
    bool FindInLine(std::string_view line)
    {
        found_.clear();
        std::size_t base = 0;
        if (options_.field > 0) {
            const LineField field = FieldOf(line, options_.field, options_.delimiter);
            line = field.text;
            base = field.offset;
        }
        AddressFinder finder(line);
        FoundAddress address;
        while (finder.Next(&address)) {
            const std::optional<Answer> answer = FindFound(address);
            if (!answer) {
                return false;
            }
            Tally(*answer);
            SayIfNoIPv6Data(address.text, *answer);
            found_.push_back({{address.text, base + address.offset}, *answer});
            if (!options_.allInLine) {
                break;
            }
        }
        return true;
    }

    IndexedDatabase& database_;
    const LookupOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    AnswerWriter writer_;
    AnswerCounts counts_;
    LookupStatus status_ = LookupStatus::AllFound;
    bool matched_ = false;  // something passed --only and --except
    bool saidNoIPv6Data_ = false;
    std::size_t lineNumber_ = 0;
    std::vector<LineAnswer> found_;
    bool part_ = false;         // a part of a file, answered on a thread of its own
    std::size_t answered_ = 0;  // lines answered by AnswerLines
};

// Says once when the database's source is older than `maxAge` days, from
// the header at the start of data.dat.
void SayIfOld(const DatabaseFiles& files, std::string_view start, long maxAge, std::ostream& err)
{
    if (maxAge <= 0) {
        return;
    }
    const std::optional<SourceAge> age = SourceAgeOf(start, std::chrono::system_clock::now());
    if (!age || age->days <= maxAge) {
        return;
    }
    // The system's database is the data package's: a user makes one of their own.
    std::error_code error;
    const bool system = std::filesystem::equivalent(std::filesystem::path(files.data).parent_path(),
                                                    SystemDataFolder(), error);
    err << kName << ": the database " << files.data << " is " << age->days << " days old (source date "
        << age->stated << "); "
        << (system ? "make a fresher one of your own with terravox-make-data"
                   : "refresh it with terravox-make-data --refresh")
        << ", or see --max-age\n";
}

// How answering the inputs ended.
enum class Outcome { Done, DatabaseFailed, InputFailed };

// The bytes of file a thread answers in a round.
constexpr std::size_t kPartBytes = std::size_t{1} << 20;

// The threads to answer an open file with: --threads, or every core the
// process may use for a regular file of kThreadsFrom bytes or more; one for
// anything else.
std::size_t ThreadsFor(const LookupOptions& options, int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 1;
    }
    if (options.threads > 0) {
        return options.threads;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (static_cast<std::uint64_t>(info.st_size) < kThreadsFrom ||
        ::sched_getaffinity(0, sizeof cores, &cores) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

// A thread's part of a round and what it made of it; kept from round to
// round with its memory.
struct RoundPart {
    std::string_view text;
    MemoryOutput out;
    MemoryOutput err;
    std::unique_ptr<Batch> batch;
    bool whole = false;  // every line answered
    std::exception_ptr failure;

    void Begin(std::string_view part)
    {
        text = part;
        out.Empty();
        err.Empty();
        batch->BeginPart();
        whole = false;
        failure = nullptr;
    }
};

void AnswerPart(RoundPart* part) noexcept
{
    try {
        MemoryInput lines(part->text);
        part->whole = part->batch->AnswerLines(lines);
        part->batch->Flush();
    } catch (...) {
        part->failure = std::current_exception();
    }
}

// Answers a round's first `count` parts at once, a thread each (this one
// takes the first).
void AnswerParts(std::vector<RoundPart>& parts, std::size_t count)
{
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(AnswerPart, &parts[i]);
        } catch (const std::system_error&) {
            AnswerPart(&parts[i]);  // no thread to be had: this one answers the part
        }
    }
    AnswerPart(&parts[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Writes a round's first `count` parts in order, answering on this thread
// the rest of any part that stopped.
Outcome WriteParts(Batch& batch, std::vector<RoundPart>& parts, std::size_t count, std::ostream& out,
                   std::ostream& err)
{
    const std::span<RoundPart> round(parts.data(), count);
    for (RoundPart& part : round) {
        if (part.failure) {
            std::rethrow_exception(part.failure);
        }
        if (!part.out || !part.err) {
            throw std::bad_alloc();  // a memory stream fails only when memory runs out
        }
    }
    for (RoundPart& part : round) {
        batch.Flush();
        const std::string_view answers = part.out.View();
        out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
        err << part.err.View();
        batch.Absorb(*part.batch);
        if (!part.whole) {
            MemoryInput rest(AfterLines(part.text, part.batch->Answered()));
            if (!batch.AnswerLines(rest)) {
                return Outcome::DatabaseFailed;
            }
        }
        if (!out) {
            break;
        }
    }
    return Outcome::Done;
}

// A regular file answered in rounds, each cut into parts that `threads`
// threads answer at once, written in order: the same output as one thread's.
Outcome AnswerInParts(Batch& batch, int fd, std::size_t threads, const std::string& path, std::ostream& out,
                      std::ostream& err)
{
    RoundReader reader(fd, threads * kPartBytes);
    std::vector<RoundPart> parts(threads);
    for (RoundPart& part : parts) {
        part.batch = batch.NewPart(part.out, part.err);
    }
    for (;;) {
        std::string_view round;
        const Result<bool> more = reader.Next(&round);
        if (!more) {
            err << kName << ": cannot read " << path << ": " << more.Message() << '\n';
            return Outcome::InputFailed;
        }
        if (!*more) {
            return Outcome::Done;
        }
        Outcome outcome = Outcome::Done;
        if (batch.Splittable()) {
            const std::vector<std::string_view> texts = SplitAtLineEnds(round, threads);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                parts[i].Begin(texts[i]);
            }
            AnswerParts(parts, texts.size());
            outcome = WriteParts(batch, parts, texts.size(), out, err);
        } else {
            MemoryInput lines(round);
            outcome = batch.AnswerLines(lines) ? Outcome::Done : Outcome::DatabaseFailed;
        }
        if (outcome != Outcome::Done || !out) {
            return outcome;
        }
    }
}

// A file of addresses; false, after saying why, when it cannot be read.
Outcome AnswerFile(Batch& batch, const LookupOptions& options, const std::string& path, std::istream& in,
                   std::ostream& out, std::ostream& err)
{
    if (path == "-") {
        return batch.AnswerLines(in) ? Outcome::Done : Outcome::DatabaseFailed;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err << kName << ": cannot read " << path << ": " << std::strerror(errno) << '\n';
        return Outcome::InputFailed;
    }
    if (const std::size_t threads = ThreadsFor(options, fd); threads > 1 && batch.Splittable()) {
        const Outcome outcome = AnswerInParts(batch, fd, threads, path, out, err);
        ::close(fd);
        return outcome;
    }
    FdInputBuffer buffer(fd);
    std::istream lines(&buffer);
    const bool answered = batch.AnswerLines(lines);
    ::close(fd);
    if (lines.bad()) {
        err << kName << ": cannot read " << path << ": " << StreamError<FdInputBuffer>(lines) << '\n';
        return Outcome::InputFailed;
    }
    return answered ? Outcome::Done : Outcome::DatabaseFailed;
}

// The inputs in the order given, or standard input when there are none.
Outcome AnswerInputs(Batch& batch, const LookupOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err)
{
    if (options.inputs.empty()) {
        return batch.AnswerLines(in) ? Outcome::Done : Outcome::DatabaseFailed;
    }
    for (const LookupInput& input : options.inputs) {
        const Outcome outcome =
            input.file ? AnswerFile(batch, options, input.value, in, out, err)
                       : (batch.AnswerInput(input.value) ? Outcome::Done : Outcome::DatabaseFailed);
        if (outcome != Outcome::Done) {
            return outcome;
        }
        if (!out) {
            break;
        }
    }
    return Outcome::Done;
}

// --networks-of: the networks, and whether there were any.
int ListNetworks(IndexedDatabase& database, const LookupOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err)
{
    const std::optional<std::vector<CountryNetwork>> ranges = NetworksOf(database, options.networksOf);
    if (!ranges) {
        err << kName << ": " << database.FailureMessage() << '\n';
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    std::string label;
    for (const std::string& code : options.networksOf) {
        label += (label.empty() ? "" : "_") + code;
    }
    WriteNetworks(out, *ranges, options.networksFormat, options.cidr, label, options.style.csvLineEnd);
    const LookupStatus status = ranges->empty() ? LookupStatus::SomeNotFound : LookupStatus::AllFound;
    return Finish(static_cast<int>(status), in, out, err);
}

// Opens the database, answers the inputs (or says what --info says), and
// keeps the compiled index for the next run.
int Run(const LookupOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
{
    const std::optional<DatabaseFiles> files = FindDatabase(options, err);
    if (!files) {
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    auto notes = [&err](const std::string& note) { err << kName << ": " << note << '\n'; };
    Result<std::unique_ptr<IndexedDatabase>> opened = IndexedDatabase::Open(*files, options.info, notes);
    if (!opened) {
        err << kName << ": " << opened.Message() << '\n';
        return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
    }
    IndexedDatabase& database = **opened;
    if (options.info) {
        static constexpr LookupStatus kInfoStatus[] = {LookupStatus::AllFound, LookupStatus::Changed,
                                                       LookupStatus::NoRange};
        const InfoOutcome outcome = WriteDatabaseInfo(out, database, options.noCache);
        return Finish(static_cast<int>(kInfoStatus[static_cast<int>(outcome)]), in, out, err);
    }
    // What the headers tell, read once: the first block of data.dat.
    const Result<std::string> header = ReadFileStart(files->data.c_str(), kHeaderBlock);
    const std::string_view start = header ? std::string_view(*header) : std::string_view();
    SayIfOld(*files, start, options.maxAge, err);
    if (!options.networksOf.empty()) {
        return ListNetworks(database, options, in, out, err);
    }
    if (database.Data6Exists()) {
        if (const std::string mismatch = Data6SourceMismatch(start, *files); !mismatch.empty()) {
            err << kName << ": " << mismatch << "; their answers may disagree\n";
        }
    }
    LookupOptions run = options;
    run.style.ipv6Data = database.Data6Exists();
    Batch batch(database, run, out, err);
    switch (AnswerInputs(batch, options, in, out, err)) {
        case Outcome::Done:
            break;
        case Outcome::DatabaseFailed:
            batch.Flush();
            err << kName << ": " << database.FailureMessage() << '\n';
            return Finish(static_cast<int>(LookupStatus::DatabaseError), in, out, err);
        case Outcome::InputFailed:
            batch.Flush();
            out.flush();
            return static_cast<int>(LookupStatus::IoError);
    }
    const LookupStatus status = batch.End();
    // One that cannot be written (no cache folder, a full disk) only means
    // the next run reads the text too.
    (void)database.SaveCompiledIndex();
    return Finish(static_cast<int>(status), in, out, err);
}

}  // namespace

int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                     std::ostream& err)
{
    if (const std::optional<int> status = AnswerVersionAlone(kName, argc, argv, out)) {
        return Finish(*status, in, out, err);
    }
    LookupOptions options;
    if (const std::optional<int> status = ParseLookupOptions(argc, argv, out, err, &options)) {
        return Finish(*status, in, out, err);
    }
    try {
        return Run(options, in, out, err);
    } catch (const std::bad_alloc&) {
        err << kName << ": out of memory\n";
        return static_cast<int>(LookupStatus::DatabaseError);
    }
}
