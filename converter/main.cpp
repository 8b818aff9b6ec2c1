// terravox-make-data: writes data.dat and data6.dat from a source's country
// ranges and the ISO 3166 tables of iso-codes.
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "command_line.h"
#include "converter.h"
#include "data_paths.h"

namespace {

constexpr const char* kName = "terravox-make-data";
constexpr const char* kTorRanges = "/usr/share/tor/geoip";
constexpr const char* kTorRanges6 = "/usr/share/tor/geoip6";
constexpr const char* kGeoLite2Locations = "GeoLite2-Country-Locations-en.csv";

// A run's failure: nothing is written, and the status is 1.
struct RunFailure {
    std::string message;
};

// The sources a run reads, as given or as a database's header names them.
struct Sources {
    std::optional<SourceKind> kind;  // nothing: recognised from the content
    std::string ranges;
    std::string ranges6;
    std::string locations;
};

std::string Absolute(const std::string& path)
{
    std::error_code ignored;
    return path.empty() ? path : std::filesystem::absolute(path, ignored).lexically_normal().string();
}

// What an existing database says of itself, for --refresh.
struct Existing {
    std::string ranges = "none";
    std::string date = "not stated";
};

Existing Describe(const std::string& text)
{
    Existing existing;
    if (const auto ranges = DatabaseHeaderValue(text, "Ranges")) {
        existing.ranges = *ranges;
    }
    if (const auto date = DatabaseHeaderValue(text, "Source date")) {
        existing.date = *date;
    }
    return existing;
}

// The sources named in the header of the database `text` (at `path`), beside
// the IPv6 database `text6` (empty when there is none). A database written
// before headers named the kind is from Tor's files.
Sources SourcesOf(const std::string& path, const std::string& text, const std::string& text6)
{
    Sources sources;
    const std::optional<std::string> kind = DatabaseHeaderValue(text, "Source kind");
    if (kind) {
        sources.kind = SourceKindNamed(kind->substr(0, kind->find(' ')));
        if (!sources.kind) {
            throw RunFailure{path + " names a source kind this converter does not know: \"" + *kind + "\""};
        }
        sources.ranges = DatabaseHeaderValue(text, "Source ranges").value_or("");
        sources.ranges6 = DatabaseHeaderValue(text, "Source ranges6").value_or("");
        sources.locations = DatabaseHeaderValue(text, "Source locations").value_or("");
    } else {
        sources.kind = SourceKind::Tor;
        sources.ranges = DatabaseHeaderValue(text, "Source").value_or("");
        sources.ranges6 = DatabaseHeaderValue(text6, "Source").value_or("");
    }
    if (sources.ranges.empty()) {
        throw RunFailure{path + " does not name its source; make it with --ranges (see --help)"};
    }
    return sources;
}

// One source file and what was read from it.
struct SourceFile {
    std::string path;
    Family torFamily;
    SourceRanges read;
};

// Says every bad line of a file; true when there was one.
bool ReportErrors(const std::string& path, const std::vector<std::string>& errors)
{
    for (const std::string& error : errors) {
        std::cerr << path << ": " << error << '\n';
    }
    return !errors.empty();
}

std::string Expected()
{
    return "expected Tor's geoip lines (first,last,CC), DB-IP's IP to Country Lite CSV (first,last,CC with "
           "addresses), IP2Location's LITE DB1 CSV (\"from\",\"to\",\"CC\",\"name\") or a GeoLite2 Country "
           "Blocks "
           "CSV (a header row network,geoname_id,...); --from names the kind";
}

// Reads the sources, recognising their kind unless it is given.
std::vector<SourceFile> ReadSources(Sources* sources)
{
    std::vector<SourceFile> files = {{sources->ranges, Family::IPv4, {}}};
    if (!sources->ranges6.empty()) {
        files.push_back({sources->ranges6, Family::IPv6, {}});
    }
    std::vector<std::string> texts;
    const bool named = sources->kind.has_value();
    for (SourceFile& file : files) {
        texts.push_back(ReadSourceFile(file.path));
        if (named) {
            continue;
        }
        std::string why;
        const std::optional<SourceKind> kind = RecogniseSource(texts.back(), &why);
        if (!sources->kind && !kind && why == kNoData) {
            throw RunFailure{file.path + " holds no range of a known country (" + why +
                             "); nothing was written"};
        }
        if (!sources->kind && !kind) {
            throw RunFailure{file.path + ": not a source this converter reads: " + why + "; " + Expected()};
        }
        // Lines of IPv6 first,last,CC without a header are Tor's shape as well as DB-IP's.
        const bool torShape = sources->kind == SourceKind::Tor && kind == SourceKind::DbIp;
        if (!sources->kind) {
            sources->kind = kind;
        } else if (kind && kind != sources->kind && !torShape) {
            throw RunFailure{file.path + " is " + InfoOf(*kind).title + ", but " + sources->ranges + " is " +
                             InfoOf(*sources->kind).title};
        }
    }
    GeoNames names;
    if (sources->kind == SourceKind::GeoLite2) {
        if (sources->locations.empty()) {
            sources->locations =
                (std::filesystem::path(sources->ranges).parent_path() / kGeoLite2Locations).string();
        }
        names = ReadGeoNames(ReadSourceFile(sources->locations));
        if (ReportErrors(sources->locations, names.errors)) {
            throw RunFailure{std::to_string(names.errors.size()) +
                             " bad line(s) in the locations file; nothing was "
                             "written"};
        }
    }
    std::size_t bad = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].read = ReadSource(*sources->kind, texts[i], files[i].torFamily, &names);
        bad += files[i].read.errors.size();
        ReportErrors(files[i].path, files[i].read.errors);
    }
    if (bad > 0) {
        throw RunFailure{std::to_string(bad) + " bad line(s); nothing was written"};
    }
    return files;
}

// One database to write, and what went into it.
struct Output {
    std::string path;
    std::filesystem::path target;
    const SourceFile* from = nullptr;
    Conversion conversion;
};

}  // namespace

int main(int argc, char* argv[])
{
    Sources given;
    std::string from;
    std::string part1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    std::string part3 = "/usr/share/iso-codes/json/iso_3166-3.json";
    std::string output;
    std::string output6;
    bool quiet = false;
    bool refresh = false;

    CLI::App app(
        "Writes the country databases data.dat (IPv4) and data6.dat (IPv6) from a source's country "
        "ranges and the ISO 3166 tables of iso-codes. Sources: Debian's tor-geoipdb files (the default), "
        "DB-IP's IP to Country Lite CSV (.csv or .csv.gz), IP2Location's LITE DB1 CSV files, and GeoLite2's "
        "Country CSV files; the kind is recognised from the content. A failed run leaves the output files "
        "as they were.",
        kName);
    auto* fromOption =
        app.add_option("--from", from, "The kind of source, instead of recognising it: " + SourceKindNames())
            ->check(CLI::IsMember({"tor", "dbip", "ip2location", "geolite2"}));
    auto* rangesOption =
        app.add_option("--ranges", given.ranges,
                       "The source file (default " + std::string(kTorRanges) +
                           "); DB-IP's one file holds both families, IP2Location's IPv6 file and GeoLite2's "
                           "Blocks-IPv4 file go with --ranges6 or alone");
    auto* ranges6Option = app.add_option("--ranges6", given.ranges6,
                                         "The IPv6 source file of the same kind (default " +
                                             std::string(kTorRanges6) + " when --ranges is Tor's too)");
    auto* locationsOption = app.add_option(
        "--locations", given.locations,
        std::string("GeoLite2's locations file (default ") + kGeoLite2Locations + " beside --ranges)");
    app.add_flag("--refresh", refresh,
                 "Convert again from the source the existing database's header names, into the same files");
    app.add_option("--iso3166-1", part1, "ISO 3166-1 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("--iso3166-3", part3, "ISO 3166-3 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("-o,--output", output,
                   "The IPv4 database file to write (default: data.dat in $XDG_DATA_HOME/terravox-locator, "
                   "~/.local/share/terravox-locator when XDG_DATA_HOME is not set; the folder is made)");
    app.add_option("--output6", output6,
                   "The IPv6 database file to write (default: data6.dat beside --output)");
    app.add_flag("-q,--quiet", quiet, "Print errors only");
    for (CLI::Option* source : {fromOption, rangesOption, ranges6Option, locationsOption}) {
        source->excludes(app.get_option("--refresh"));
    }
    AddVersionFlag(app);
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }

    try {
        if (output.empty()) {
            const std::optional<std::filesystem::path> folder = UserDataFolder();
            if (!folder) {
                throw RunFailure{"neither XDG_DATA_HOME nor HOME names a folder; give --output"};
            }
            std::error_code error;
            std::filesystem::create_directories(*folder, error);
            if (error) {
                throw RunFailure{"cannot make " + folder->string() + ": " + error.message()};
            }
            output = (*folder / "data.dat").string();
        }
        if (output6.empty()) {
            output6 = (std::filesystem::path(output).parent_path() / "data6.dat").string();
        }

        Sources sources = given;
        std::string before;  // the database being refreshed
        std::string before6;
        if (refresh) {
            std::error_code missing;
            if (!std::filesystem::exists(output, missing)) {
                throw RunFailure{"cannot refresh " + output +
                                 ": it does not exist; make it first (see --help)"};
            }
            before = ReadSourceFile(output);
            if (std::filesystem::exists(output6, missing)) {
                before6 = ReadSourceFile(output6);
            }
            sources = SourcesOf(output, before, before6);
        } else {
            if (!fromOption->empty()) {
                sources.kind = SourceKindNamed(from);
            }
            if (rangesOption->empty()) {
                sources.ranges = kTorRanges;
            }
            if (ranges6Option->empty() && sources.ranges == kTorRanges) {
                sources.ranges6 = kTorRanges6;
            }
        }

        std::vector<std::unique_ptr<OutputLock>> locks;
        Output outputs[2] = {{output, ResolveOutput(output), nullptr, {}},
                             {output6, ResolveOutput(output6), nullptr, {}}};
        for (const Output& out : outputs) {
            locks.push_back(std::make_unique<OutputLock>(out.target));
        }
        const CountryTable table = MakeCountryTable(ReadSourceFile(part1), ReadSourceFile(part3));
        RequireWellKnownCountries(table);
        const std::vector<SourceFile> files = ReadSources(&sources);

        // Each family from the first file that holds ranges of it.
        for (const SourceFile& file : files) {
            if (outputs[0].from == nullptr && (!file.read.ipv4.empty() || file.read.noCountry4 > 0)) {
                outputs[0].from = &file;
            }
            if (outputs[1].from == nullptr && (!file.read.ipv6.empty() || file.read.noCountry6 > 0)) {
                outputs[1].from = &file;
            }
        }
        if (outputs[1].from == nullptr && files.size() > 1) {
            outputs[1].from = &files[1];  // an IPv6 file without IPv6 ranges is refused below
        }
        // Every file is converted before any is written, so a bad source
        // leaves all of them as they were.
        for (std::size_t i = 0; i < 2; ++i) {
            Output& out = outputs[i];
            if (out.from == nullptr) {
                if (i == 0) {
                    throw RunFailure{sources.ranges + " holds no range of a known country; " + out.path +
                                     " was not written"};
                }
                continue;
            }
            const SourceRanges& read = out.from->read;
            SourceDescription description;
            description.kind = *sources.kind;
            description.name = Absolute(out.from->path);
            description.ranges = Absolute(sources.ranges);
            description.ranges6 = Absolute(sources.ranges6);
            description.locations = Absolute(sources.locations);
            description.date = SourceDate(*sources.kind, out.from->path, read.date);
            description.licence = read.licence.empty() && InfoOf(*sources.kind).licence != nullptr
                                      ? InfoOf(*sources.kind).licence
                                      : read.licence;
            description.header = read.header;
            out.conversion = i == 0 ? WriteDatabase(read.ipv4, read.noCountry4, description, table)
                                    : WriteDatabase(read.ipv6, read.noCountry6, description, table);
            if (ReportErrors(out.from->path, out.conversion.errors)) {
                throw RunFailure{std::to_string(out.conversion.errors.size()) + " bad line(s); " + out.path +
                                 " was not written"};
            }
            if (out.conversion.ranges == 0) {
                throw RunFailure{out.from->path + " holds no range of a known country; " + out.path +
                                 " was not written"};
            }
        }
        for (const Output& out : outputs) {
            if (out.from != nullptr) {
                WriteFileAtomically(out.target, out.conversion.text);
            }
        }
        if (!quiet) {
            for (const std::string& note : table.notes) {
                std::cerr << "note: " << note << '\n';
            }
            for (std::size_t i = 0; i < 2; ++i) {
                const Output& out = outputs[i];
                if (out.from == nullptr) {
                    std::cerr << sources.ranges << " holds no IPv6 ranges; " << out.path
                              << " was left as it was\n";
                    continue;
                }
                for (const std::string& warning : out.conversion.warnings) {
                    std::cerr << out.from->path << ": " << warning << '\n';
                }
                const Conversion& c = out.conversion;
                std::cerr << "Wrote " << c.ranges << " ranges to " << out.path << " (" << c.unknown
                          << " of unknown country and " << c.shadowed << " under earlier ranges left out, "
                          << c.merged << " merged with an overlapping range of the same country)\n";
                if (refresh) {
                    const Existing old = Describe(i == 0 ? before : before6);
                    const Existing now = Describe(out.conversion.text);
                    std::cerr << "Refreshed " << out.path << " from " << InfoOf(*sources.kind).title
                              << ": ranges " << old.ranges << " -> " << now.ranges << ", source date "
                              << old.date << " -> " << now.date << '\n';
                }
            }
        }
    } catch (const RunFailure& failure) {
        std::cerr << kName << ": " << failure.message << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << kName << ": out of memory; nothing was written\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << kName << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
