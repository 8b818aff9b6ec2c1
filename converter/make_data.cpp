#include "make_data.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "command_line/fresher_data.h"
#include "country_table.h"
#include "database/data_header.h"
#include "database/source_date.h"
#include "database/text_file.h"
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
    for (std::size_t family = 0; family < 2 && step; ++family) {
        step = Convert(family);
    }
    step = step ? RefuseOlder() : step;
    if (step && Unchanged()) {
        return TellUnchanged();
    }
    return step ? WriteOutputs() : step;
}

// A refresh whose source gives what the files already hold.
bool MakeDataRun::Unchanged() const
{
    return request_.refresh && (outputs_[0].from == nullptr || outputs_[0].conversion.text == before_) &&
           (outputs_[1].from == nullptr || outputs_[1].conversion.text == before6_);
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

// For a refresh: the sources the existing databases name.
Status MakeDataRun::ChooseRefreshed()
{
    Result<RefreshedDatabases> refreshed = ReadRefreshed(request_.output, request_.output6);
    if (!refreshed) {
        return Failure{refreshed.Message()};
    }
    before_ = std::move(refreshed->text);
    before6_ = std::move(refreshed->text6);
    sources_ = std::move(refreshed->sources);
    return {};
}

Status MakeDataRun::LockOutputs()
{
    const std::string* paths[2] = {&request_.output, &request_.output6};
    for (std::size_t i = 0; i < 2; ++i) {
        Result<std::filesystem::path> target = ResolveOutput(*paths[i]);
        if (!target) {
            return Failure{target.Message()};
        }
        outputs_[i].path = *paths[i];
        outputs_[i].target = *target;
    }
    // One file for both would be written twice, and its lock taken twice.
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(outputs_[0].target, ignored) ==
            std::filesystem::weakly_canonical(outputs_[1].target, ignored) ||
        std::filesystem::equivalent(outputs_[0].target, outputs_[1].target, ignored)) {
        return Failure{request_.output + " and " + request_.output6 +
                       " are one file; data.dat and data6.dat must be two (see --output6)"};
    }
    for (const Output& out : outputs_) {
        const std::filesystem::path folder = out.target.has_parent_path() ? out.target.parent_path() : ".";
        if (std::error_code error; !std::filesystem::is_directory(folder, error)) {
            return Failure{"cannot write " + out.path + ": the folder " + folder.string() +
                           " does not exist"};
        }
        Result<std::unique_ptr<OutputLock>> lock = OutputLock::Take(out.target);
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
    for (std::size_t i = 0; i < 2; ++i) {
        Result<std::string> text = ReadReplaced(outputs_[i].path);
        if (!text) {
            return Failure{text.Message()};
        }
        (i == 0 ? before_ : before6_) = std::move(*text);
    }
    if (const Status named = ExportsNamedBy(request_.output, before_, &sources_.exports); !named) {
        return named;
    }
    if (sources_.exportFolder.empty() && !sources_.exports.empty()) {
        sources_.exportFolder = ReadDataHeader(before_).exportFolder;
    }
    return {};
}

// A source older than the data it would replace is refused unless asked.
Status MakeDataRun::RefuseOlder() const
{
    for (std::size_t i = 0; i < 2 && !request_.allowOlder; ++i) {
        const Output& out = outputs_[i];
        if (out.from == nullptr) {
            continue;
        }
        if (const Status newer = RequireNotOlder(out.path, i == 0 ? before_ : before6_, out.conversion.text);
            !newer) {
            return newer;
        }
    }
    return {};
}

// A database edited since it was written, or written by hand, is kept in a
// copy of its own, put in place with the new files.
Status MakeDataRun::KeepEdited()
{
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& replaced = i == 0 ? before_ : before6_;
        const std::optional<KeptCopy> copy =
            outputs_[i].from == nullptr ? std::nullopt : CopyToKeep(outputs_[i].path, replaced);
        if (!copy) {
            continue;
        }
        if (const Result<std::string> added = written_.Add(copy->path, replaced, copy->mode); !added) {
            return Failure{added.Message()};
        }
        notes_.push_back(copy->note);
    }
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

// Reads the sources, recognising their kind unless it is given.
Status MakeDataRun::ReadSources()
{
    files_ = {{sources_.ranges, Family::IPv4, {}}};
    if (!sources_.ranges6.empty()) {
        files_.push_back({sources_.ranges6, Family::IPv6, {}});
    }
    if (!sources_.kind) {
        sources_.kind = BinaryKindOf(sources_.ranges);
    }
    if (sources_.kind && IsBinary(*sources_.kind)) {
        return ReadBinary();
    }
    std::vector<std::string> texts;
    if (const Status read = ReadTexts(&texts); !read) {
        return read;
    }
    GeoNames names;
    if (const Status read = ReadLocations(&names); !read) {
        return read;
    }
    std::size_t bad = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        files_[i].read = ReadSource(*sources_.kind, texts[i], files_[i].torFamily, &names);
        bad += files_[i].read.errors.size();
        TellErrors(files_[i].path, files_[i].read.errors);
    }
    if (bad > 0) {
        return Failure{std::to_string(bad) + " bad line(s); nothing was written"};
    }
    return {};
}

// The text of every file; unless the kind is named, the files read so far
// are recognised after each, so that one of another kind is refused before
// the next is read.
Status MakeDataRun::ReadTexts(std::vector<std::string>* texts)
{
    const bool named = sources_.kind.has_value();
    texts->reserve(files_.size());  // the views in `recognised` stay valid
    std::vector<SourceText> recognised;
    for (const SourceFile& file : files_) {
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
            sources_.kind = *kind;
        }
    }
    return {};
}

// A binary database: one file of both families, read through its library.
Status MakeDataRun::ReadBinary()
{
    if (files_.size() > 1) {
        return Failure{sources_.ranges + " is " + InfoOf(*sources_.kind).title +
                       ", which holds both families: give no --ranges6 with it"};
    }
    Result<SourceRanges> read = ReadBinarySource(*sources_.kind, sources_.ranges, request_.verify);
    if (!read) {
        return Failure{read.Message()};
    }
    if (!read->warning.empty()) {
        report_.messages.push_back({true, "warning: " + sources_.ranges + ": " + read->warning});
    }
    files_[0].read = std::move(*read);
    if (TellErrors(sources_.ranges, files_[0].read.errors)) {
        return Failure{std::to_string(files_[0].read.errors.size()) + " bad record(s); nothing was written"};
    }
    return {};
}

// GeoLite2's locations file, beside the ranges unless it is named.
Status MakeDataRun::ReadLocations(GeoNames* names)
{
    if (sources_.kind != SourceKind::GeoLite2) {
        return {};
    }
    if (sources_.locations.empty()) {
        sources_.locations =
            (std::filesystem::path(sources_.ranges).parent_path() / kGeoLite2Locations).string();
    }
    const Result<std::string> text = ReadSourceFile(sources_.locations);
    if (!text) {
        return Failure{text.Message()};
    }
    *names = ReadGeoNames(*text);
    for (const std::string& note : names->notes) {
        notes_.push_back(sources_.locations + ": " + note);
    }
    if (TellErrors(sources_.locations, names->errors)) {
        return Failure{std::to_string(names->errors.size()) +
                       " bad line(s) in the locations file; nothing was written"};
    }
    return {};
}

// overrides.dat beside data.dat, when there is one.
Status MakeDataRun::ReadOverridesBeside()
{
    const std::filesystem::path& target = outputs_[0].target;
    Result<Overrides> read = ReadOverrides(target.has_parent_path() ? target.parent_path() : ".");
    if (!read) {
        return Failure{read.Message()};
    }
    overrides_ = std::move(*read);
    notes_.insert(notes_.end(), overrides_.notes.begin(), overrides_.notes.end());
    return {};
}

// Each family from the first file that holds ranges of it.
void MakeDataRun::AssignFamilies()
{
    for (const SourceFile& file : files_) {
        if (outputs_[0].from == nullptr && (!file.read.ipv4.empty() || file.read.noCountry4 > 0)) {
            outputs_[0].from = &file;
        }
        if (outputs_[1].from == nullptr && (!file.read.ipv6.empty() || file.read.noCountry6 > 0)) {
            outputs_[1].from = &file;
        }
    }
    if (outputs_[1].from == nullptr && files_.size() > 1) {
        outputs_[1].from = &files_[1];  // an IPv6 file without IPv6 ranges is refused in Convert
    }
}

Status MakeDataRun::Convert(std::size_t family)
{
    Output& out = outputs_[family];
    if (out.from == nullptr) {
        if (family == 0 && outputs_[1].from != nullptr && request_.output6Named) {
            return {};  // data6.dat alone, as asked; data.dat stays as it was
        }
        if (family == 0 && outputs_[1].from != nullptr) {
            return Failure{sources_.ranges + " holds IPv6 ranges only, and " + out.path +
                           " needs IPv4 ones; nothing was written (name --output6 to write the IPv6 database "
                           "alone)"};
        }
        if (family == 0) {
            return Failure{sources_.ranges + " holds no range of a known country; " + out.path +
                           " was not written"};
        }
        return {};
    }
    const Family which = family == 0 ? Family::IPv4 : Family::IPv6;
    out.conversion =
        WriteDatabase(out.from->read, which,
                      DescribeSource(sources_, out.from->path, out.from->read, overrides_, which), table_);
    if (TellErrors(out.from->path, out.conversion.errors)) {
        return Failure{std::to_string(out.conversion.errors.size()) + " bad line(s); " + out.path +
                       " was not written"};
    }
    if (out.conversion.ranges == 0) {
        return Failure{out.from->path + " holds no range of a known country; " + out.path +
                       " was not written"};
    }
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
    exports.asn = AsDataToExport(outputs_[0].target);
    for (std::size_t i = 0; i < 2; ++i) {
        const Output& out = outputs_[i];
        if (out.from == nullptr) {
            continue;
        }
        const Result<std::string> added = written_.Add(out.target, out.conversion.text);
        if (!added) {
            return Failure{added.Message()};
        }
        (i == 0 ? exports.read : exports.read6) = *added;
    }
    Result<std::vector<std::string>> told = PrepareExports(exports, &written_);
    if (!told) {
        return Failure{"no file was written: the exports cannot be made: " + told.Message()};
    }
    if (const Status committed = written_.Commit(); !committed) {
        return committed;
    }
    Tell();
    TellExports(*told);
    return {};
}

ExportRequest MakeDataRun::Exports() const
{
    const std::string& header = outputs_[0].from != nullptr ? outputs_[0].conversion.text : before_;
    return {outputs_[0].target, outputs_[1].target,   {}, {}, header, *sources_.kind,
            sources_.exports,   sources_.exportFolder};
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

MakeDataReport MakeData(const MakeDataRequest& request)
{
    MakeDataReport report;
    MakeDataRun run(request, &report);
    try {
        if (const Status done = run.Go(); !done) {
            report.failure = done.Message();
        }
    } catch (const std::bad_alloc&) {
        report.failure = run.AnyWritten() ? "out of memory after the files were written"
                                          : "out of memory; nothing was written";
    }
    return report;
}
