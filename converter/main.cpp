// terravox-make-data: writes data.dat and data6.dat from a source's country
// ranges and the ISO 3166 tables of iso-codes, and asn.dat from a source's
// autonomous systems.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>

#include "command_line/command_line.h"
#include "command_line/data_paths.h"
#include "command_line/fresher_data.h"
#include "command_line/version_alone.h"
#include "database/base/file_identity.h"
#include "database/base/text_file.h"
#include "location_source.h"
#include "make_data.h"

namespace {

constexpr const char* kName = "terravox-make-data";

// The command line, read into a request.
struct MakeDataApp {
    // The options added below store their values straight into the members of this struct, so it
    // has to outlive the parsing and stay in place.
    CLI::App app{
        "Writes the country databases data.dat (IPv4) and data6.dat (IPv6) from a source's country ranges "
        "and the ISO 3166 tables of iso-codes, and the AS data asn.dat beside them (which autonomous system "
        "holds each range) from a source that carries it. Sources: Debian's tor-geoipdb files, IPFire's "
        "location database (read through libloc; \"location update\" keeps it fresh; countries and ASes), "
        "MaxMind DB files (.mmdb, read through libmaxminddb; a Country file, an ASN file, or one of both), "
        "DB-IP's IP to Country Lite CSV (.csv or .csv.gz), IP2Location's LITE DB1 CSV files, GeoLite2's "
        "Country CSV files, and the ASN CSV files of DB-IP's ASN Lite and IP2Location's LITE ASN (asn-csv: "
        "asn.dat alone); the kind is recognised from the content. A failed run leaves the output files as "
        "they were.",
        kName};
    MakeDataRequest request;
    std::string from;
    bool quiet = false;
    bool printDataDir = false;
    bool printSystemDataDir = false;
    bool printPackageDataDir = false;
    bool system = false;
    bool noVerify = false;
    std::vector<std::string> exportNames;
    // Kept so that ApplyDefaults can ask whether an option was given at all, which the value alone
    // does not tell.
    CLI::Option* fromOption = nullptr;
    CLI::Option* rangesOption = nullptr;
    CLI::Option* ranges6Option = nullptr;

    MakeDataApp();
    void AddSources();
    // The defaults of what was not given: the default source, the kind
    // named. False, after saying why, when there is no default source.
    bool ApplyDefaults();
};

MakeDataApp::MakeDataApp()
{
    // Set before the options are added, because capture_default_str takes the value held at that
    // moment for the help text.
    request.iso3166Part1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    request.iso3166Part3 = "/usr/share/iso-codes/json/iso_3166-3.json";
    AddSources();
    app.add_option("--iso3166-1", request.iso3166Part1, "ISO 3166-1 table of iso-codes (JSON)")
        ->capture_default_str()
        ->check(kNonEmptyPath);
    app.add_option("--iso3166-3", request.iso3166Part3, "ISO 3166-3 table of iso-codes (JSON)")
        ->capture_default_str()
        ->check(kNonEmptyPath);
    app.add_option("-o,--output", request.output,
                   "The IPv4 database file to write (default: data.dat in $XDG_DATA_HOME/terravox-locator, "
                   "~/.local/share/terravox-locator when XDG_DATA_HOME is not set; the folder is made); the "
                   "AS data, asn.dat, is written beside it")
        ->check(kNonEmptyPath);
    app.add_option(
           "--output6", request.output6,
           "The IPv6 database file to write (default: data6.dat beside --output); named, it is written "
           "alone from a source of IPv6 ranges only")
        ->check(kNonEmptyPath);
    app.add_flag("-q,--quiet", quiet, "Print errors only");
    app.add_flag("--print-data-dir", printDataDir,
                 "Print the per-user data folder, where the databases are written by default, and stop");
    app.add_flag(
        "--print-system-data-dir", printSystemDataDir,
        "Print the system data folder, whose databases (terravox-make-data --system) every account answers "
        "from until it has its own, and stop");
    app.add_flag("--print-package-data-dir", printPackageDataDir,
                 "Print the data package's folder, whose databases (terravox-locator-data) every account "
                 "answers from when neither it nor the system data folder has one, and stop");
    // Must be added after --output and --output6: get_option throws for an option that does not
    // exist yet.
    app.add_flag("--system", system,
                 std::string("As root: write the databases every account answers from, data.dat and "
                             "data6.dat in ") +
                     kSystemDataFolder + " (the folder is made); not with --output or --output6")
        ->excludes(app.get_option("--output"))
        ->excludes(app.get_option("--output6"));
    AddVersionFlag(app);
}

// Adds the options that say what to read and what to export, and how they exclude each other. The
// pointers it stores are needed by ApplyDefaults, so this has to run before parsing.
void MakeDataApp::AddSources()
{
    fromOption =
        app.add_option("--from", from, "The kind of source, instead of recognising it: " + SourceKindNames())
            ->check(CLI::IsMember(SourceKindNameList()));
    rangesOption =
        app.add_option("--ranges", request.given.ranges,
                       "The source file (default " + std::string(kTorRanges) +
                           " where Tor's files are "
                           "installed, else " +
                           kLocationDatabase +
                           "); DB-IP's one file, a location database and a MaxMind DB hold both "
                           "families, IP2Location's IPv6 file and GeoLite2's Blocks-IPv4 file go with "
                           "--ranges6 or alone; an ASN CSV writes asn.dat beside --output, and leaves "
                           "data.dat and data6.dat as they are");
    ranges6Option = app.add_option("--ranges6", request.given.ranges6,
                                   "The IPv6 source file of the same kind (default " +
                                       std::string(kTorRanges6) + " when --ranges is Tor's too)");
    auto* locationsOption = app.add_option(
        "--locations", request.given.locations,
        std::string("GeoLite2's locations file (default ") + kGeoLite2Locations + " beside --ranges)");
    // The delimiter splits the value before the check, so each name is tested by itself:
    // "mmdb,clickhouse" gives two entries in exportNames.
    app.add_option("--export", exportNames,
                   "Also write the databases for other engines, beside --output: mmdb (a MaxMind DB file, "
                   "data.mmdb), clickhouse (ip_trie dictionaries: data-clickhouse-ipv4.csv, -ipv6.csv, "
                   ".xml and .sql), cidr-csv (data-cidr.csv); repeat it or list them with commas. A "
                   "conversion that replaces the databases makes the exports they name again")
        ->delimiter(',')
        ->check(CLI::IsMember(ExportKindNameList()));
    app.add_option("--export-dir", request.given.exportFolder,
                   "Write the exports into this folder (made when missing) instead of beside --output; "
                   "the ClickHouse files name their CSV files there, and later conversions follow it")
        ->check(kNonEmptyPath);
    app.add_flag("--allow-older", request.allowOlder,
                 "Convert a source whose date is older than the database it replaces (by default it is "
                 "refused, naming both dates)");
    app.add_flag("--no-verify", noVerify,
                 "Convert a location database whose signature does not verify with its key "
                 "(by default it is refused: it was changed or damaged since it was signed)");
    auto* refreshFlag = app.add_flag(
        "--refresh", request.refresh,
        "Convert again from the source the existing database's header names, into the same files; asn.dat "
        "from the source its own header names");
    // --refresh takes its sources from the existing databases' headers, so naming a source beside
    // it is refused during parsing. The export options are not in this list and may go with it.
    for (CLI::Option* source : {fromOption, rangesOption, ranges6Option, locationsOption}) {
        source->excludes(refreshFlag);
    }
    // --from is left out here, since it takes a kind and not a path and has its own check against
    // the known names.
    for (CLI::Option* file : {rangesOption, ranges6Option, locationsOption}) {
        file->check(kNonEmptyPath);
    }
}

// Runs once, after parsing and before Convert. The steps build on each other: the default source
// has to be chosen before the test for Tor's second file.
bool MakeDataApp::ApplyDefaults()
{
    request.verify = !noVerify;
    // Later conversions follow this folder and may start in another working directory, where a
    // relative path would lead elsewhere. An empty one is left empty, which means beside --output.
    if (!request.given.exportFolder.empty()) {
        request.given.exportFolder = AbsolutePath(request.given.exportFolder);
    }
    // Without --from the kind is left as it was, for the source to be recognised by its content.
    if (!fromOption->empty()) {
        request.given.kind = SourceKindNamed(from);
    }
    // With --refresh no default is chosen, even though --ranges is empty, because the source comes
    // from the existing database.
    if (rangesOption->empty() && !request.refresh) {
        if (const Status chosen = ChooseDefaultSource(&request.given); !chosen) {
            std::cerr << kName << ": " << chosen.Message() << '\n';
            return false;
        }
    }
    // The check on --export has already refused unknown names, so the lookup is expected to find
    // each one.
    for (const std::string& name : exportNames) {
        if (const std::optional<ExportKind> kind = ExportKindNamed(name)) {
            AddExport(&request.given.exports, *kind);
        }
    }
    // Compares the path, not the option, so Tor's IPv6 file is paired both with the default source
    // and with the same path typed by hand. A --ranges6 that was given is left alone.
    if (ranges6Option->empty() && request.given.ranges == kTorRanges) {
        request.given.ranges6 = kTorRanges6;
    }
    return true;
}

// The output files: as given, or data.dat (and data6.dat beside it) in the
// per-user data folder, which is made. False, after saying why, when there
// is no such folder.
bool ChooseOutputs(MakeDataRequest* request)
{
    // Skipped after ChooseSystemOutput, which has already set the output, so --system never makes
    // the per-user folder.
    if (request->output.empty()) {
        const Result<std::filesystem::path> folder = UserDataFolder();
        if (!folder) {
            std::cerr << kName << ": " << folder.Message() << "; give --output\n";
            return false;
        }
        std::error_code error;
        // A folder that exists already is no error here; `error` is set only when it is missing
        // and cannot be made.
        std::filesystem::create_directories(*folder, error);
        if (error) {
            std::cerr << kName << ": cannot make " << folder->string() << ": " << error.message() << '\n';
            return false;
        }
        request->output = (*folder / "data.dat").string();
    }
    // Has to be noted before the default is filled in below, after which a path the user named
    // could not be told from a derived one.
    request->output6Named = !request->output6.empty();
    if (request->output6.empty()) {
        request->output6 = Data6Beside(request->output);
    }
    return true;
}

// --system: data.dat in the system data folder, which is made (0755). False,
// after saying why, when not root or when the folder cannot be written.
bool ChooseSystemOutput(MakeDataRequest* request)
{
    const std::filesystem::path folder = kSystemDataFolder;
    // Tested first, so that an ordinary account gets this advice and not a bare permission error,
    // and nothing is made on its behalf.
    if (::geteuid() != 0) {
        std::cerr << kName << ": --system writes " << folder.string()
                  << " for every account, which takes root (run it with sudo), or leave out --system to "
                     "write your own database\n";
        return false;
    }
    std::error_code error;
    // create_directory returns true only when it made the folder, so one that was there keeps its
    // permissions. They are set explicitly because the umask could have taken bits away, and other
    // accounts must be able to read the databases. Only the last part of the path is made; its
    // parent must exist.
    if (std::filesystem::create_directory(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
    }
    // When `error` is set, access is not called; errno is therefore used only when access is what
    // failed.
    if (error || ::access(folder.c_str(), W_OK) != 0) {
        std::cerr << kName << ": cannot write in " << folder.string() << ": "
                  << (error ? error.message() : std::strerror(errno)) << '\n';
        return false;
    }
    request->output = (folder / "data.dat").string();
    return true;
}

// A folder, for scripts.
int PrintFolder(const std::filesystem::path& folder)
{
    std::cout << folder.string() << '\n';
    // Flushed before the stream is tested, so that a failed write, to a full disk for example,
    // shows in the exit status and not only after it was decided.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// --print-data-dir: the folder, for scripts, or why there is none.
int PrintDataDir()
{
    // Only names the folder; making it is left to ChooseOutputs.
    const Result<std::filesystem::path> folder = UserDataFolder();
    if (!folder) {
        std::cerr << kName << ": " << folder.Message() << '\n';
        return 1;
    }
    std::cout << folder->string() << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// Says what the run said and has not been said yet.
void Say(MakeDataReport& report, bool quiet)
{
    for (const MakeDataMessage& message : report.messages) {
        // `quiet` drops the notes but never the errors.
        if (message.error || !quiet) {
            std::cerr << message.text << '\n';
        }
    }
    // Emptied so that a second call prints only what is new: main calls this again when memory
    // runs out, perhaps after Convert already did.
    report.messages.clear();
}

// Settles the output files, runs the conversion and returns the exit status. The report belongs to
// main, so what was gathered survives an exception thrown from here.
int Convert(MakeDataRequest& request, bool quiet, MakeDataReport& report)
{
    if (!ChooseOutputs(&request)) {
        return 1;
    }
    const Status made = MakeData(request, &report);
    // Printed whether or not the run succeeded, and ahead of the failure, so the messages that led
    // up to it come first.
    Say(report, quiet);
    if (!made) {
        std::cerr << kName << ": " << made.Message() << '\n';
        return 1;
    }
    // Only a note: the run still counts as a success and returns 0. The reference avoids a copy,
    // and the condition tests that an age is there before it is read.
    if (const std::optional<SourceAge>& age = report.unchangedButOld; age && !quiet) {
        std::cerr << "note: its source is " << age->days << " days old (source date " << Excerpt(age->stated)
                  << "); " << FresherDataAdvice(request.output, SourceDay(age->stated)) << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Answered before the option parser is even built.
    if (const std::optional<std::string> version = VersionAlone(kName, argc, argv)) {
        std::cout << *version << std::flush;
        return 0;
    }
    MakeDataApp command;
    // A status here means the run is over, and it becomes the exit status; without one, the parsed
    // values are in `command`.
    if (const std::optional<int> status = ParseCommandLine(command.app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    // The print flags end the run before ApplyDefaults, so they work on a machine with no source
    // installed. If several are given, only the first in this order is answered.
    if (command.printDataDir) {
        return PrintDataDir();
    }
    if (command.printSystemDataDir) {
        return PrintFolder(kSystemDataFolder);
    }
    if (command.printPackageDataDir) {
        return PrintFolder(PackageDataFolder());
    }
    // Comes before Convert, whose ChooseOutputs would otherwise fall back to the per-user folder.
    // The folder is touched only when --system was given.
    if (command.system && !ChooseSystemOutput(&command.request)) {
        return 1;
    }
    if (!command.ApplyDefaults()) {
        return 1;
    }
    // Declared outside the try block so that the handler can still print its messages and see
    // whether files were written.
    MakeDataReport report;
    try {
        return Convert(command.request, command.quiet, report);
    } catch (const std::bad_alloc&) {
        // This handler stands before the one for std::exception, from which bad_alloc derives; the
        // other way round it would never be reached. `written` decides what the user is told about
        // the output files.
        Say(report, command.quiet);
        std::cerr << kName << ": out of memory"
                  << (report.written ? " after the files were written" : "; nothing was written") << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << kName << ": " << error.what() << '\n';
        return 1;
    }
}
