#include "make_data.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>

#include "country_networks.h"
#include "country_table.h"
#include "data_header.h"
#include "database_writer.h"
#include "file_identity.h"
#include "indexed_database.h"
#include "integrity.h"
#include "location_source.h"
#include "output_files.h"
#include "overrides.h"
#include "source_date.h"
#include "source_files.h"
#include "text_file.h"

namespace {

// What an existing database says of itself, for --refresh.
struct Existing {
    std::string ranges = "none";
    std::string date = "not stated";
};

Existing DescribeExisting(const std::string& text)
{
    Existing existing;
    existing.ranges = SealedRanges(text).value_or(existing.ranges);
    if (const std::string date = ReadDataHeader(text).date; !date.empty()) {
        existing.date = date;
    }
    return existing;
}

// The exports the header of the database `text` (at `path`) names.
Status ReadExports(const std::string& path, const std::string& text, std::vector<ExportKind>* exports)
{
    const std::string listed = ReadDataHeader(text).exports;
    std::string_view names = listed;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        const std::optional<ExportKind> kind = ExportKindNamed(name);
        if (!kind) {
            return Failure{path + " names an export this converter does not know: \"" + std::string(name) +
                           "\" (it knows " + ExportKindNames() + ")"};
        }
        exports->push_back(*kind);
    }
    return {};
}

// The sources named in the header of the database `text` (at `path`), beside
// the IPv6 database `text6` (empty when there is none). A database written
// before headers named the kind is from Tor's files.
Result<SourceFiles> SourcesOf(const std::string& path, const std::string& text, const std::string& text6)
{
    SourceFiles sources;
    const DataHeader header = ReadDataHeader(text);
    if (!header.kind.empty()) {
        sources.kind = SourceKindNamed(header.kind.substr(0, header.kind.find(' ')));
        if (!sources.kind) {
            return Failure{path + " names a source kind this converter does not know: \"" + header.kind +
                           "\""};
        }
        sources.ranges = header.ranges;
        sources.ranges6 = header.ranges6;
        sources.locations = header.locations;
    } else {
        sources.kind = SourceKind::Tor;
        sources.ranges = header.source;
        sources.ranges6 = ReadDataHeader(text6).source;
    }
    if (sources.ranges.empty()) {
        return Failure{path + " does not name its source; make it with --ranges (see --help)"};
    }
    if (const Status exports = ReadExports(path, text, &sources.exports); !exports) {
        return Failure{exports.Message()};
    }
    for (const std::string* named : {&sources.ranges, &sources.ranges6, &sources.locations}) {
        if (named->find('\0') != std::string::npos) {
            return Failure{
                path + " names a source with a zero byte in its path; make it with --ranges (see --help)"};
        }
    }
    return sources;
}

// One source file and what was read from it.
struct SourceFile {
    std::string path;
    Family torFamily;
    SourceRanges read;
};

// One database to write, and what went into it.
struct Output {
    std::string path;
    std::filesystem::path target;
    const SourceFile* from = nullptr;
    Conversion conversion;
};

// One run, step by step; each step fails with the run's message.
class MakeDataRun {
public:
    MakeDataRun(const MakeDataRequest& request, MakeDataReport* report) : request_(request), report_(*report)
    {
    }

    Status Go();

private:
    Status ChooseSources();
    Status ChooseRefreshed();
    Status LockOutputs();
    Status LoadCountries();
    Status ReadSources();
    Status ReadBinary();
    Status ReadLocations(GeoNames* names);
    Status ReadOverridesBeside();
    void AssignFamilies();
    Status Convert(std::size_t family);
    SourceDescription DescribeSource(const SourceFile& from, std::size_t family) const;
    Status WriteOutputs();
    Status Export();
    bool Unchanged() const;
    Status TellUnchanged();
    void Tell();
    // Says every bad line of a file; true when there was one.
    bool TellErrors(const std::string& path, const std::vector<std::string>& errors);

    const MakeDataRequest& request_;
    MakeDataReport& report_;
    SourceFiles sources_;
    std::string before_;  // the databases being refreshed
    std::string before6_;
    Output outputs_[2];
    std::vector<std::unique_ptr<OutputLock>> locks_;
    CountryTable table_;
    std::vector<SourceFile> files_;
    Overrides overrides_;
};

Status MakeDataRun::Go()
{
    Status step = ChooseSources();
    step = step ? LockOutputs() : step;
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
    if (step && Unchanged()) {
        step = TellUnchanged();
    } else if (step) {
        step = WriteOutputs();
        if (step) {
            Tell();
        }
    }
    if (!step) {
        return step;
    }
    if (const Status exported = Export(); !exported) {
        return Failure{"the databases are written, but no export is: " + exported.Message()};
    }
    return {};
}

// A refresh whose source gives what the files already hold.
bool MakeDataRun::Unchanged() const
{
    return request_.refresh && (outputs_[0].from == nullptr || outputs_[0].conversion.text == before_) &&
           (outputs_[1].from == nullptr || outputs_[1].conversion.text == before6_);
}

// Rewrites nothing, so that what depends on the files (a compiled index)
// stays valid; the notes and warnings were said when the files were made.
Status MakeDataRun::TellUnchanged()
{
    for (const Output& out : outputs_) {
        if (out.from != nullptr) {
            report_.messages.push_back({false, "Unchanged: " + out.path + " is as its source (" +
                                                   InfoOf(*sources_.kind).title +
                                                   ") gives it; nothing was rewritten"});
        }
    }
    return {};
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
    return named;
}

// For a refresh: the sources the existing databases name.
Status MakeDataRun::ChooseRefreshed()
{
    const std::string& output = request_.output;
    std::error_code missing;
    if (!std::filesystem::exists(output, missing)) {
        return Failure{"cannot refresh " + output + ": it does not exist; make it first (see --help)"};
    }
    Result<std::string> before = ReadSourceFile(output);
    if (!before) {
        return Failure{before.Message()};
    }
    before_ = std::move(*before);
    if (std::filesystem::exists(request_.output6, missing)) {
        Result<std::string> before6 = ReadSourceFile(request_.output6);
        if (!before6) {
            return Failure{before6.Message()};
        }
        before6_ = std::move(*before6);
    }
    Result<SourceFiles> named = SourcesOf(output, before_, before6_);
    if (!named) {
        return Failure{named.Message()};
    }
    sources_ = std::move(*named);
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
    const bool named = sources_.kind.has_value();
    std::vector<std::string> texts;
    texts.reserve(files_.size());  // the views in `recognised` stay valid
    std::vector<SourceText> recognised;
    for (const SourceFile& file : files_) {
        Result<std::string> text = ReadSourceFile(file.path);
        if (!text) {
            return Failure{text.Message()};
        }
        texts.push_back(std::move(*text));
        if (!named) {
            recognised.push_back({file.path, texts.back()});
            const Result<SourceKind> kind = RecogniseSources(recognised);
            if (!kind) {
                return Failure{kind.Message()};
            }
            sources_.kind = *kind;
        }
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

// A binary database: one file of both families, read through its library.
Status MakeDataRun::ReadBinary()
{
    if (files_.size() > 1) {
        return Failure{sources_.ranges + " is " + InfoOf(*sources_.kind).title +
                       ", which holds both families: give no --ranges6 with it"};
    }
    Result<SourceRanges> read = ReadBinarySource(*sources_.kind, sources_.ranges);
    if (!read) {
        return Failure{read.Message()};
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

SourceDescription MakeDataRun::DescribeSource(const SourceFile& from, std::size_t family) const
{
    const SourceKind kind = *sources_.kind;
    SourceDescription description;
    description.kind = kind;
    description.name = AbsolutePath(from.path);
    description.ranges = AbsolutePath(sources_.ranges);
    description.ranges6 = AbsolutePath(sources_.ranges6);
    description.locations = AbsolutePath(sources_.locations);
    description.date = SourceDate(kind, from.path, from.read.date);
    description.licence = from.read.licence.empty() && InfoOf(kind).licence != nullptr ? InfoOf(kind).licence
                                                                                       : from.read.licence;
    // Lines of first,last,CC are DB-IP's shape, but only DB-IP's own file
    // names carry DB-IP's licence: any other is a range list of its own.
    const std::string name = std::filesystem::path(from.path).filename().string();
    if (kind == SourceKind::DbIp && from.read.licence.empty() && name.rfind("dbip-", 0) != 0) {
        description.licence = "not stated by the source; see where it came from";
    }
    description.header = from.read.header;
    for (const ExportKind kind : sources_.exports) {
        description.exports += (description.exports.empty() ? "" : ", ") + std::string(ExportKindName(kind));
    }
    const bool ipv4 = family == 0;
    if (!overrides_.path.empty()) {
        description.overridesPath = AbsolutePath(overrides_.path);
        description.overrides = ipv4 ? overrides_.lines4 : overrides_.lines6;
        description.overrideRanges = ipv4 ? overrides_.ranges4 : overrides_.ranges6;
    }
    return description;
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
    out.conversion = WriteDatabase(out.from->read, family == 0 ? Family::IPv4 : Family::IPv6,
                                   DescribeSource(*out.from, family), table_);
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

Status MakeDataRun::WriteOutputs()
{
    std::vector<FileContents> files;
    for (const Output& out : outputs_) {
        if (out.from != nullptr) {
            files.push_back({out.target, out.conversion.text});
        }
    }
    return WriteFilesAtomically(files);
}

// The exports, from the databases as written (or as they were, unchanged),
// so that they answer as terravox-lookup does; written together, each
// atomically, under the databases' lock.
Status MakeDataRun::Export()
{
    if (sources_.exports.empty()) {
        return {};
    }
    const DatabaseFiles files{outputs_[0].target.string(), outputs_[1].target.string(), false, ""};
    Result<std::unique_ptr<IndexedDatabase>> database =
        IndexedDatabase::Open(files, false, [](const std::string&) {});
    if (!database) {
        return Failure{database.Message()};
    }
    const std::optional<std::vector<CountryNetwork>> networks = NetworksOf(**database, {});
    if (!networks) {
        return Failure{(*database)->FailureMessage()};
    }
    const std::string& header = outputs_[0].from != nullptr ? outputs_[0].conversion.text : before_;
    const std::string stated = ReadDataHeader(header).date;
    const std::string date = stated.empty() ? "not stated" : stated;
    ExportSource source{outputs_[0].target,
                        std::string(InfoOf(*sources_.kind).title) + ", source date " + date, 0};
    // The source's day, or, where it states none, now.
    const std::optional<std::chrono::sys_days> day = SourceDay(date);
    const auto built = day ? std::chrono::system_clock::time_point(*day) : std::chrono::system_clock::now();
    source.buildEpoch = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(built.time_since_epoch()).count());
    Exporter exporter(*networks, std::move(source));
    std::vector<ExportedFile> exported;
    std::vector<std::string> told;
    for (const ExportKind kind : sources_.exports) {
        Result<std::vector<ExportedFile>> made = exporter.Make(kind);
        if (!made) {
            return Failure{std::string(ExportKindName(kind)) + ": " + made.Message()};
        }
        std::string line =
            "Exported " + std::to_string(networks->size()) + " networks as " + ExportKindName(kind) + " to ";
        for (std::size_t i = 0; i < made->size(); ++i) {
            line += (i == 0 ? "" : ", ") + (*made)[i].path.string();
        }
        told.push_back(std::move(line));
        exported.insert(exported.end(), std::make_move_iterator(made->begin()),
                        std::make_move_iterator(made->end()));
    }
    std::vector<FileContents> contents;
    for (const ExportedFile& file : exported) {
        contents.push_back({file.path, file.contents});
    }
    if (const Status written = WriteFilesAtomically(contents); !written) {
        return written;
    }
    for (std::string& line : told) {
        report_.messages.push_back({false, std::move(line)});
    }
    return {};
}

// What was written, and for a refresh how it changed.
void MakeDataRun::Tell()
{
    auto say = [this](std::string text) { report_.messages.push_back({false, std::move(text)}); };
    for (const std::string& note : table_.notes) {
        say("note: " + note);
    }
    std::map<std::string, UnknownCode> unknownCodes;  // of both families, said once
    for (std::size_t i = 0; i < 2; ++i) {
        const Output& out = outputs_[i];
        if (out.from == nullptr) {
            say(sources_.ranges + (i == 0 ? " holds no IPv4 ranges; " : " holds no IPv6 ranges; ") +
                out.path + " was left as it was");
            continue;
        }
        for (const std::string& warning : out.conversion.warnings) {
            say(out.from->path + ": " + warning);
        }
        for (const auto& [code, unknown] : out.conversion.unknownCodes) {
            UnknownCode& all = unknownCodes[code];
            all.name = unknown.name;
            all.ranges += unknown.ranges;
        }
        const Conversion& c = out.conversion;
        say("Wrote " + std::to_string(c.ranges) + " ranges to " + out.path + " (" +
            std::to_string(c.unknown) + " of unknown country and " + std::to_string(c.shadowed) +
            " under earlier ranges left out, " + std::to_string(c.merged) +
            " merged with an overlapping range of the same country)");
        if (const std::size_t own = i == 0 ? overrides_.ranges4 : overrides_.ranges6; own > 0) {
            say("  first the " + std::to_string(own) + " of " + overrides_.path +
                ", which answer before the source's");
        }
        if (request_.refresh) {
            const Existing old = DescribeExisting(i == 0 ? before_ : before6_);
            const Existing now = DescribeExisting(c.text);
            say("Refreshed " + out.path + " from " + InfoOf(*sources_.kind).title + ": ranges " + old.ranges +
                " -> " + now.ranges + ", source date " + old.date + " -> " + now.date);
        }
    }
    if (!unknownCodes.empty()) {
        say("note: codes not in ISO 3166, written as regions: " + DescribeUnknownCodes(unknownCodes));
    }
}

bool MakeDataRun::TellErrors(const std::string& path, const std::vector<std::string>& errors)
{
    for (const std::string& error : errors) {
        report_.messages.push_back({true, path + ": " + error});
    }
    return !errors.empty();
}

}  // namespace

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
    if (const Status done = run.Go(); !done) {
        report.failure = done.Message();
    }
    return report;
}
