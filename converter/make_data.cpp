#include "make_data.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "command_line/fresher_data.h"
#include "country_table.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "database/data_header.h"
#include "database/source_date.h"
#include "database_writer.h"
#include "existing_database.h"
#include "export_files.h"
#include "location_source.h"
#include "make_data_run.h"
#include "output_files.h"
#include "overrides.h"
#include "replaced_database.h"
#include "source_description.h"
#include "source_files.h"

namespace {

const SourceAs kNoAsData;

// asn.dat beside the database file `output`.
std::string AsDataPath(const std::string& output)
{
    return (std::filesystem::path(output).parent_path() / kAsDataName).string();
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ignored;
    return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored) ||
           std::filesystem::equivalent(a, b, ignored);
}

// Whether two headers name one source: its files are read once.
bool SameSource(const SourceFiles& a, const SourceFiles& b)
{
    return a.kind == b.kind && a.ranges == b.ranges && a.ranges6 == b.ranges6;
}

bool HoldsCountries(const std::vector<SourceFile>& files)
{
    return std::any_of(files.begin(), files.end(),
                       [](const SourceFile& file) { return !file.read.ranges.empty(); });
}

// Whether a file gives the database of IPv6 (`ipv6`) or of IPv4: it holds
// ranges of that family, of a country or of none.
bool HoldsFamily(const SourceRanges& read, bool ipv6)
{
    return read.noCountry.Of(ipv6) > 0 ||
           std::any_of(read.ranges.begin(), read.ranges.end(),
                       [&](const SourceRange& range) { return IsIPv6Range(read, range.first) == ipv6; });
}

// The first of `files` that holds AS ranges of IPv6 (`ipv6`) or of IPv4.
const SourceFile* FirstHoldingAs(const std::vector<SourceFile>& files, bool ipv6)
{
    for (const SourceFile& file : files) {
        const std::vector<AsSourceRange>& ranges = file.read.as.ranges;
        if (std::any_of(ranges.begin(), ranges.end(),
                        [ipv6](const AsSourceRange& range) { return IsIPv4(range.first) != ipv6; })) {
            return &file;
        }
    }
    return nullptr;
}

bool HoldsAs(const std::vector<SourceFile>& files)
{
    return std::any_of(files.begin(), files.end(),
                       [](const SourceFile& file) { return !file.read.as.Empty(); });
}

}  // namespace

Status MakeDataRun::Go()
{
    Status step = ChooseSources();
    step = step ? LockOutputs() : step;
    step = step ? ReadReplacedDatabases() : step;
    step = step ? LoadCountries() : step;
    step = step ? ReadSources() : step;
    step = step ? ReadOverridesBeside() : step;
    if (!step) {
        return step;
    }
    AssignFamilies();
    // Every file is converted before any is written, so a bad source
    // leaves all of them as they were.
    for (Output* out : Outputs()) {
        step = step ? Convert(*out) : step;
    }
    step = step ? ConvertAs() : step;
    step = step ? RefuseOlder() : step;
    if (step && Unchanged()) {
        return TellUnchanged();
    }
    return step ? WriteOutputs() : step;
}

// A refresh whose sources give what the files already hold.
bool MakeDataRun::Unchanged() const
{
    const auto unchanged = [](const Output* out) {
        return out->from == nullptr || out->conversion.text == out->before;
    };
    const std::array<const Output*, 2> outputs = Outputs();
    return request_.refresh && std::all_of(outputs.begin(), outputs.end(), unchanged) &&
           (!as_.Written() || as_.conversion.text == as_.before);
}

Status MakeDataRun::ChooseSources()
{
    if (!request_.refresh) {
        sources_ = request_.given;
        return {};
    }
    const Status named = ChooseRefreshed();
    // A refresh makes the exports made before, and those asked for now.
    for (const ExportKind kind : request_.given.exports) {
        AddExport(&sources_.exports, kind);
    }
    if (!request_.given.exportFolder.empty()) {
        sources_.exportFolder = request_.given.exportFolder;
    }
    return named;
}

// For a refresh: the sources the existing databases name, asn.dat's its own.
Status MakeDataRun::ChooseRefreshed()
{
    Result<RefreshedDatabases> refreshed =
        ReadRefreshed(request_.output, request_.output6, AsDataPath(request_.output));
    if (!refreshed) {
        return Failure{refreshed.Message()};
    }
    data_.before = std::move(refreshed->text);
    data6_.before = std::move(refreshed->text6);
    asRequired_ = refreshed->asSources.has_value();
    if (!refreshed->sources) {
        countries_ = false;  // asn.dat alone
        sources_ = std::move(*refreshed->asSources);
    } else {
        sources_ = std::move(*refreshed->sources);
        if (refreshed->asSources && !SameSource(*refreshed->asSources, sources_)) {
            asSources_ = std::move(refreshed->asSources);
        }
    }
    return {};
}

Status MakeDataRun::LockOutputs()
{
    data_.path = request_.output;
    data6_.path = request_.output6;
    for (Output* out : Outputs()) {
        Result<std::filesystem::path> target = ResolveOutput(out->path);
        if (!target) {
            return Failure{target.Message()};
        }
        out->target = *target;
    }
    // One file for both would be written twice, and its lock taken twice.
    if (SameFile(data_.target, data6_.target)) {
        return Failure{request_.output + " and " + request_.output6 +
                       " are one file; data.dat and data6.dat must be two (see --output6)"};
    }
    for (const Output* out : Outputs()) {
        const std::filesystem::path folder = out->target.has_parent_path() ? out->target.parent_path() : ".";
        if (std::error_code error; !std::filesystem::is_directory(folder, error)) {
            return Failure{"cannot write " + out->path + ": the folder " + folder.string() +
                           " does not exist"};
        }
        Result<std::unique_ptr<OutputLock>> lock = OutputLock::Take(out->target);
        if (!lock) {
            return Failure{lock.Message()};
        }
        locks_.push_back(std::move(*lock));
    }
    return {};
}

// The databases this run replaces, read under the lock: a conversion from
// another source keeps making the exports they name, where they name.
Status MakeDataRun::ReadReplacedDatabases()
{
    if (request_.refresh) {
        return {};  // read with the sources they name
    }
    for (Output* out : Outputs()) {
        Result<std::string> text = ReadReplaced(out->path);
        if (!text) {
            return Failure{text.Message()};
        }
        out->before = std::move(*text);
    }
    if (const Status named = ExportsNamedBy(request_.output, data_.before, &sources_.exports); !named) {
        return named;
    }
    if (sources_.exportFolder.empty() && !sources_.exports.empty()) {
        sources_.exportFolder = ReadDataHeader(data_.before).exportFolder;
    }
    return {};
}

// A source older than the data it would replace is refused unless asked.
Status MakeDataRun::RefuseOlder() const
{
    if (request_.allowOlder) {
        return {};
    }
    for (const Output* out : Outputs()) {
        if (out->from == nullptr) {
            continue;
        }
        if (const Status newer = RequireNotOlder(out->path, out->before, out->conversion.text); !newer) {
            return newer;
        }
    }
    return as_.Written() ? RequireNotOlder(as_.path, as_.before, as_.conversion.text) : Status();
}

// A database edited since it was written, or written by hand, is kept in a
// copy of its own, put in place with the new files.
Status MakeDataRun::KeepEdited()
{
    for (const Output* out : Outputs()) {
        const Status kept = out->from != nullptr
                                ? KeepCopy(out->path, out->before,
                                           " (your own ranges belong in overrides.dat beside "
                                           "it: every conversion writes them first)")
                                : Status();
        if (!kept) {
            return kept;
        }
    }
    return as_.Written() ? KeepCopy(as_.path, as_.before, "") : Status();
}

// A copy of the file `replaced` at `path`, when it was edited, with a note
// that ends in `advice`.
Status MakeDataRun::KeepCopy(const std::string& path, const std::string& replaced, const char* advice)
{
    const std::optional<KeptCopy> copy = CopyToKeep(path, replaced);
    if (!copy) {
        return {};
    }
    if (const Result<std::string> added = written_.Add(copy->path, replaced, copy->mode); !added) {
        return Failure{added.Message()};
    }
    notes_.push_back(copy->note + advice);
    return {};
}

Status MakeDataRun::LoadCountries()
{
    const Result<std::string> part1 = ReadSourceFile(request_.iso3166Part1);
    if (!part1) {
        return Failure{part1.Message()};
    }
    const Result<std::string> part3 = ReadSourceFile(request_.iso3166Part3);
    if (!part3) {
        return Failure{part3.Message()};
    }
    Result<CountryTable> table = MakeCountryTable(*part1, *part3);
    if (!table) {
        return Failure{table.Message()};
    }
    table_ = std::move(*table);
    return RequireWellKnownCountries(table_);
}

// Reads the sources, and asn.dat's own when a refresh follows it apart.
Status MakeDataRun::ReadSources()
{
    if (const Status read = ReadFiles(sources_, &files_); !read) {
        return read;
    }
    return asSources_ ? ReadFiles(*asSources_, &asFiles_) : Status();
}

// Reads the files of `sources`, recognising their kind unless it is given.
Status MakeDataRun::ReadFiles(SourceFiles& sources, std::vector<SourceFile>* files)
{
    *files = {{sources.ranges, Family::IPv4, {}}};
    if (!sources.ranges6.empty()) {
        files->push_back({sources.ranges6, Family::IPv6, {}});
    }
    if (!sources.kind) {
        sources.kind = BinaryKindOf(sources.ranges);
    }
    if (sources.kind && IsBinary(*sources.kind)) {
        return ReadBinary(sources, *files);
    }
    std::vector<std::string> texts;
    if (const Status read = ReadTexts(sources, *files, &texts); !read) {
        return read;
    }
    GeoNames names;
    if (const Status read = ReadLocations(sources, &names); !read) {
        return read;
    }
    std::size_t bad = 0;
    for (std::size_t i = 0; i < files->size(); ++i) {
        SourceFile& file = (*files)[i];
        const Status read = ReadSource(*sources.kind, texts[i], &file.read, file.torFamily, &names);
        bad += read ? 0 : TellBadLines(file.path, read.Why());
        TellRead(file);
    }
    if (bad > 0) {
        return Failure{std::to_string(bad) + " bad line(s); nothing was written"};
    }
    return {};
}

// The text of every file; unless the kind is named, the files read so far
// are recognised after each, so that one of another kind is refused before
// the next is read.
Status MakeDataRun::ReadTexts(SourceFiles& sources, std::vector<SourceFile>& files,
                              std::vector<std::string>* texts)
{
    const bool named = sources.kind.has_value();
    texts->reserve(files.size());  // the views in `recognised` stay valid
    std::vector<SourceText> recognised;
    for (const SourceFile& file : files) {
        Result<std::string> text = ReadSourceFile(file.path);
        if (!text) {
            return Failure{text.Message()};
        }
        texts->push_back(std::move(*text));
        if (!named) {
            recognised.push_back({file.path, texts->back()});
            const Result<SourceKind> kind = RecogniseSources(recognised);
            if (!kind) {
                return Failure{kind.Message()};
            }
            sources.kind = *kind;
        }
    }
    return {};
}

// A binary database: one file of both families, read through its library.
Status MakeDataRun::ReadBinary(const SourceFiles& sources, std::vector<SourceFile>& files)
{
    if (files.size() > 1) {
        return Failure{sources.ranges + " is " + InfoOf(*sources.kind).title +
                       ", which holds both families: give no --ranges6 with it"};
    }
    const Status read = ReadBinarySource(*sources.kind, sources.ranges, request_.verify, &files[0].read);
    if (!read && read.Kind() != FailureKind::Damaged) {
        return read;
    }
    TellRead(files[0]);
    if (!read) {
        return Failure{std::to_string(TellBadLines(sources.ranges, read.Why())) +
                       " bad record(s); nothing was written"};
    }
    return {};
}

// What a reader found amiss and read all the same, said at once; the names
// it mended, said with the run's notes.
void MakeDataRun::TellRead(const SourceFile& file)
{
    if (!file.read.warning.empty()) {
        report_.messages.push_back({true, "warning: " + file.path + ": " + file.read.warning});
    }
    for (const std::string& note : file.read.as.notes) {
        notes_.push_back(file.path + ": " + note);
    }
}

// GeoLite2's locations file, beside the ranges unless it is named.
Status MakeDataRun::ReadLocations(SourceFiles& sources, GeoNames* names)
{
    if (sources.kind != SourceKind::GeoLite2) {
        return {};
    }
    if (sources.locations.empty()) {
        sources.locations =
            (std::filesystem::path(sources.ranges).parent_path() / kGeoLite2Locations).string();
    }
    const Result<std::string> text = ReadSourceFile(sources.locations);
    if (!text) {
        return Failure{text.Message()};
    }
    Result<GeoNames> read = ReadGeoNames(*text);
    if (!read) {
        return Failure{std::to_string(TellBadLines(sources.locations, read.Why())) +
                       " bad line(s) in the locations file; nothing was written"};
    }
    *names = std::move(*read);
    for (const std::string& note : names->notes) {
        notes_.push_back(sources.locations + ": " + note);
    }
    return {};
}

// overrides.dat beside data.dat, when there is one.
Status MakeDataRun::ReadOverridesBeside()
{
    const std::filesystem::path& target = data_.target;
    Result<Overrides> read = ReadOverrides(target.has_parent_path() ? target.parent_path() : ".");
    if (!read) {
        return Failure{read.Message()};
    }
    overrides_ = std::move(*read);
    notes_.insert(notes_.end(), overrides_.notes.begin(), overrides_.notes.end());
    return {};
}

// Each family from the first file that holds ranges of it. A source of AS
// data alone (no range of a country) leaves data.dat and data6.dat as they
// are, and must give asn.dat.
void MakeDataRun::AssignFamilies()
{
    if (countries_ && !HoldsCountries(files_) && (sources_.kind == SourceKind::AsnCsv || HoldsAs(files_))) {
        countries_ = false;
        asRequired_ = true;
    }
    if (!countries_) {
        return;
    }
    for (Output* out : Outputs()) {
        const auto holds = [out](const SourceFile& file) { return HoldsFamily(file.read, out->ipv6); };
        const auto from = std::find_if(files_.begin(), files_.end(), holds);
        out->from = from != files_.end() ? &*from : nullptr;
    }
    if (data6_.from == nullptr && files_.size() > 1) {
        data6_.from = &files_[1];  // an IPv6 file without IPv6 ranges is refused in Convert
    }
}

Status MakeDataRun::Convert(Output& out)
{
    if (!countries_) {
        return {};
    }
    if (out.from == nullptr) {
        if (!out.ipv6 && data6_.from != nullptr && request_.output6Named) {
            return {};  // data6.dat alone, as asked; data.dat stays as it was
        }
        if (!out.ipv6 && data6_.from != nullptr) {
            return Failure{sources_.ranges + " holds IPv6 ranges only, and " + out.path +
                           " needs IPv4 ones; nothing was written (name --output6 to write the IPv6 database "
                           "alone)"};
        }
        if (!out.ipv6) {
            return Failure{sources_.ranges + " holds no range of a known country; " + out.path +
                           " was not written"};
        }
        return {};
    }
    Result<Conversion> conversion =
        WriteDatabase(out.from->read, out.ipv6,
                      DescribeSource(sources_, out.from->path, out.from->read, overrides_, out.ipv6), table_);
    if (!conversion) {
        return Failure{std::to_string(TellBadLines(out.from->path, conversion.Why())) + " bad line(s); " +
                       out.path + " was not written"};
    }
    out.conversion = std::move(*conversion);
    if (out.conversion.ranges == 0) {
        return Failure{out.from->path + " holds no range of a known country; " + out.path +
                       " was not written"};
    }
    return {};
}

Status MakeDataRun::LockAs()
{
    as_.path = AsDataPath(request_.output);
    Result<std::filesystem::path> target = ResolveOutput(as_.path);
    if (!target) {
        return Failure{target.Message()};
    }
    as_.target = *target;
    for (const Output* out : Outputs()) {
        if (SameFile(out->target, as_.target)) {
            return Failure{out->path + " is the AS data's file (" + kAsDataName +
                           " beside data.dat); name the database otherwise"};
        }
    }
    Result<std::unique_ptr<OutputLock>> lock = OutputLock::Take(as_.target);
    if (!lock) {
        return Failure{lock.Message()};
    }
    locks_.push_back(std::move(*lock));
    Result<std::string> text = ReadReplaced(as_.path);
    if (!text) {
        return Failure{text.Message()};
    }
    as_.before = std::move(*text);
    return {};
}

// asn.dat: each family from the first file that holds AS ranges of it.
Status MakeDataRun::ConvertAs()
{
    const std::vector<SourceFile>& files = asSources_ ? asFiles_ : files_;
    as_.from4 = FirstHoldingAs(files, false);
    as_.from6 = FirstHoldingAs(files, true);
    if (!as_.Written()) {
        return asRequired_ ? Failure{AsSources().ranges + " holds no range of an autonomous system; " +
                                     AsDataPath(request_.output) + " was not written"}
                           : Status();
    }
    if (const Status locked = LockAs(); !locked) {
        return locked;
    }
    const SourceFile& from = as_.From();
    Result<AsConversion> conversion =
        WriteAsData(as_.from4 != nullptr ? as_.from4->read.as : kNoAsData,
                    as_.from6 != nullptr ? as_.from6->read.as : kNoAsData,
                    DescribeSource(AsSources(), from.path, from.read, Overrides{}, false));
    if (!conversion) {
        return Failure{std::to_string(TellBadLines(from.path, conversion.Why())) + " bad line(s); " +
                       as_.path + " was not written"};
    }
    as_.conversion = std::move(*conversion);
    return {};
}

// The databases and their exports, completed under temporary names (the
// exports made from the new databases' temporaries), then put in place
// together: a failure before that leaves every file as it was.
Status MakeDataRun::WriteOutputs()
{
    if (const Status kept = KeepEdited(); !kept) {
        return kept;
    }
    ExportRequest exports = Exports();
    exports.asn = AsDataToExport(AsDataPath(request_.output));
    for (const Output* out : Outputs()) {
        if (out->from == nullptr) {
            continue;
        }
        const Result<std::string> added = written_.Add(out->target, out->conversion.text);
        if (!added) {
            return Failure{added.Message()};
        }
        (out->ipv6 ? exports.read6 : exports.read) = *added;
    }
    if (as_.Written()) {
        const Result<std::string> added = written_.Add(as_.target, as_.conversion.text);
        if (!added) {
            return Failure{added.Message()};
        }
        exports.asn = *added;
    }
    Result<std::vector<std::string>> told = PrepareExports(exports, &written_);
    if (!told) {
        return Failure{"no file was written: the exports cannot be made: " + told.Message()};
    }
    if (const Status committed = written_.Commit(); !committed) {
        return committed;
    }
    Tell();
    TellAs();
    TellExports(*told);
    return {};
}

// The exports data.dat's header names, made again with every file the run
// writes; they describe data.dat's source, which a run of AS data alone
// leaves as it was (and without data.dat there is nothing to export).
ExportRequest MakeDataRun::Exports() const
{
    const std::string& header = data_.from != nullptr ? data_.conversion.text : data_.before;
    SourceKind kind = *sources_.kind;
    if (!countries_) {
        const std::string named = ReadDataHeader(data_.before).kind;
        kind = SourceKindNamed(named.substr(0, named.find(' '))).value_or(SourceKind::Tor);
    }
    return {data_.target,
            data6_.target,
            {},
            {},
            header,
            kind,
            countries_ || !data_.before.empty() ? sources_.exports : std::vector<ExportKind>(),
            sources_.exportFolder};
}

Status ChooseDefaultSource(SourceFiles* given)
{
    std::error_code error;
    const bool tor = std::filesystem::exists(kTorRanges, error);
    const bool location = std::filesystem::exists(kLocationDatabase, error);
    if (given->kind == SourceKind::Location || (!given->kind && !tor && location)) {
        given->ranges = kLocationDatabase;
        return {};
    }
    given->ranges = kTorRanges;  // its IPv6 file goes with it, as with --ranges naming it
    if (!tor && !given->kind) {
        return Failure{std::string("no source was named, and neither ") + kLocationDatabase +
                       " (IPFire's location database: Debian's libloc-database) nor " + kTorRanges +
                       " (tor-geoipdb) is there; install one, or name a source with --ranges (see --help)"};
    }
    return {};
}

Status MakeData(const MakeDataRequest& request, MakeDataReport* report)
{
    MakeDataRun run(request, report);
    return run.Go();
}
