/*
 * Turns the command line into the LookupOptions that the run reads. LookupApp registers the
 * options with CLI11: those that need no translation are bound straight to LookupOptions, the
 * others to strings and lists of its own. ParseLookupOptions shields bracketed arguments, parses,
 * then turns LookupApp's text into enums, filters and the ordered inputs, and last checks the
 * combinations that CLI11 was not told about. Those later steps read what earlier ones stored, so
 * their order matters. A returned status ends the run with that exit status; an empty optional
 * lets it go on.
 */
#include "lookup_options.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "command_line/command_line.h"
#include "command_line/data_paths.h"
#include "database/source_date.h"
#include "lookup_status.h"

// Usage errors found here return kUsageErrorStatus, and RunLookupCommand passes that number on as
// the exit status, so it has to equal the LookupStatus enumerator.
static_assert(static_cast<int>(LookupStatus::UsageError) == kUsageErrorStatus);

namespace {

// CLI11 reads an argument in brackets as a list ("[a,b]" as a and b), which
// would take "[2001:db8::1]" apart. Every argument that starts with '[' or
// with the shield byte gets one shield byte in front for the parse, which
// Unshield takes off again; nothing else changes.
constexpr char kShield = '\x1F';

// An argument that already begins with the shield byte gets a second one, so that Unshield, which
// takes off exactly one, gives back what the user typed.
std::vector<std::string> ShieldBrackets(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        // The program name at index 0 is left as it is. An option such as --data=[x] begins with
        // '-', so it gets no shield either.
        if (i > 0 && !argument.empty() && (argument.front() == '[' || argument.front() == kShield)) {
            argument.insert(argument.begin(), kShield);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Call this once for each value: a second call would take away a shield byte that belonged to the
// argument itself. A value that never had one comes back unchanged.
void Unshield(std::string& value)
{
    if (!value.empty() && value.front() == kShield) {
        value.erase(0, 1);
    }
}

constexpr char kDescription[] = "Tells to which country each IPv4 or IPv6 address belongs.";

// What --help-all says after the options.
std::string Details()
{
    // The text is put together at run time because the package's data folder comes from a
    // function. It spells out the exit statuses by number and the search order for the database,
    // so a change to either has to be made here by hand.
    return "Each input gets one line: the input, a tab, and the answer the window would show (the country, "
           "LOCAL or UNKOWN). A tab, line break or backslash in the echoed input is written as \\t, \\n, "
           "\\r or \\\\.\n\n"
           "Inputs: an argument that names an existing file (not a folder), or -, is read as addresses, one "
           "a line; any other argument is an address. --address and --file force either. Without inputs, "
           "addresses come from standard input, one a line.\n\n"
           "The database: --data, else the first of $TERRAVOX_DATA, data.dat in the working directory, "
           "$XDG_DATA_HOME/terravox-locator/data.dat (~/.local/share/...), " +
           std::string(kSystemDataFolder) +
           "/data.dat (the administrator's, made with terravox-make-data --system) and " +
           (PackageDataFolder() / "data.dat").string() +
           " (terravox-locator-data's) that exists; data6.dat beside it. terravox-make-data makes them.\n\n"
           "A network (8.8.8.0/24, 2001:4860::/32) or range (1.0.0.0-1.255.255.255) is answered with the "
           "countries that cover it: one name when one covers it all, else \"Mixed: US 75 %, EU 25 %\" "
           "(UNKOWN for what no range holds); in CSV and JSON a record for each part, with the status "
           "network. Host bits past the prefix are refused.\n\n"
           "With --in-lines (or --field), each line is kept whole and the addresses in it are answered.\n\n"
           "Exit status: 0 when every input got a country or LOCAL (or a status --found names), 1 when some "
           "did not (with --only or --except: 0 when something matched, 1 when nothing did), 2 for a usage "
           "error, 3 when the database does not load or memory runs out, 4 when reading the input or writing "
           "the answers fails; with --info, 0 when each file is as the converter wrote it (or has no "
           "checksum), 5 when one has been edited since, 6 when not one line of data.dat or of data6.dat "
           "converts to a range, and 7 when one was cut short (fewer range lines than written, those there "
           "as written) or data6.dat does not load.";
}

// What --help lists, in this order, each with a description that fits
// beside its name; --help-all lists every option with its full description.
constexpr std::pair<const char*, const char*> kBriefHelp[] = {
    {"inputs", "Addresses, files of addresses, or - for standard input"},
    {"--address", "Take this as an address, even where a file has its name"},
    {"--file", "Read addresses from this file, one a line"},
    {"--data", "The database (default: $TERRAVOX_DATA, data.dat, ...)"},
    {"--data6", "The IPv6 database (default: data6.dat in that folder)"},
    {"--format", "tsv (default), csv, json; with --networks-of nft, ipset"},
    {"--in-lines", "Write each line, a tab, and its first address's answer"},
    {"--all", "With --in-lines: answer every address of a line"},
    {"--only", "Print only the inputs whose answer is one of CODES"},
    {"--except", "Print only the inputs whose answer is none of CODES"},
    {"--summary", "Print each answer once, with how often it came"},
    {"--info", "Check the database files, describe them, and stop"},
    {"--version", "Print the version and exit"},
    {"--help", "Print these options and exit"},
    {"--help-all", "Print every option in full and exit"},
};

// The command's options, bound to `options` and the strings they fill.
struct LookupApp {
    // CLI11 keeps references to the members bound below and writes to them during the parse, so a
    // LookupApp has to stay where it was built until the parse is over. The app also owns the
    // options that the CLI::Option pointers refer to.
    CLI::App app{kDescription, "terravox-lookup"};
    // Holds nft and ipset as well, which are formats of --networks-of alone; ParseLookupOptions
    // and ReadNetworksOf each translate the part they know.
    std::string format = "tsv";
    bool lf = false;
    bool raw = false;
    std::vector<std::string> inputs;  // read in the order given, through the parse order
    // Like inputs and files, this list gives CLI11 a type to fill. InputsInOrder reads the
    // options' raw results instead, because three separate lists would lose the order between
    // them.
    std::vector<std::string> addresses;
    std::vector<std::string> files;
    std::vector<std::string> only;
    std::vector<std::string> except;
    // The default goes through FoundKinds::Make like a value from the command line, so it has to
    // be a list that Make accepts.
    std::string found = "country,local";
    std::string by = "name";
    std::string fields;
    std::vector<std::string> networksOf;
    // These pointers are null until the constructor and the Add methods set them. They serve to
    // declare exclusions, to ask whether an option was given, and to recognise an option in the
    // parse order.
    CLI::Option* inputOption = nullptr;
    CLI::Option* addressOption = nullptr;
    CLI::Option* fileOption = nullptr;
    CLI::Option* data6Option = nullptr;
    CLI::Option* asnOption = nullptr;
    CLI::Option* infoOption = nullptr;

    explicit LookupApp(LookupOptions* options);
    void AddInputs();
    void AddLines(LookupOptions* options);
    void AddFilters(LookupOptions* options);
    void AddNetworksOf(LookupOptions* options);
    void AddInfo(LookupOptions* options, CLI::Option* formatOption, CLI::Option* lfFlag,
                 CLI::Option* summary);
    void AddHelp();
    std::vector<LookupInput> InputsInOrder() const;
};

// The options object is written to during the parse as well as here, so it has to outlive this
// LookupApp. What no option sets keeps the value LookupOptions started with.
LookupApp::LookupApp(LookupOptions* options)
{
    // Comes first because AddNetworksOf and AddInfo pass the three input options to excludes(),
    // which needs them registered.
    AddInputs();
    // When this stays empty, FindDatabase searches the usual places.
    app.add_option("-d,--data", options->data, "The database file (default: see below)")
        ->type_name("FILE")
        ->check(kNonEmptyPath);
    // Kept so that ParseLookupOptions can see whether the option was given: naming an AS file is
    // by itself a request for AS data.
    asnOption = app.add_option("--asn", options->asn,
                               "The AS data file, which the fields asn and as_name, --by asn and AS numbers "
                               "in --only, --except and --networks-of read (default: asn.dat beside the "
                               "database)")
                    ->type_name("FILE")
                    ->check(kNonEmptyPath);
    // Kept for its count, which becomes data6Named. Without that, FindDatabase replaces the path
    // with the data6.dat beside the database.
    data6Option = app.add_option("--data6", options->data6,
                                 "The IPv6 database file (default: data6.dat beside the database; "
                                 "without it, IPv6 addresses answer UNKOWN)")
                      ->type_name("FILE")
                      ->check(kNonEmptyPath);
    // nft and ipset pass this check on their own; ReadNetworksOf refuses them after the parse when
    // --networks-of is absent.
    auto* formatOption =
        app.add_option(
               "-f,--format", format,
               "tsv: input and answer; csv (RFC 4180) and json (one object a line) add the matching range's "
               "first and last address, codes and name, and the status: country, local, not-found, "
               "reserved or invalid; with --networks-of also nft (an nftables table with a set of each "
               "family) and ipset "
               "(an ipset restore file)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"tsv", "csv", "json", "nft", "ipset"}, CLI::ignore_case))
            ->capture_default_str();
    auto* lfFlag = app.add_flag("--lf", lf, "End CSV lines with LF instead of CR LF");
    app.add_option(
           "--fields", fields,
           "The columns of TSV and CSV, or the keys of JSON, in order, comma-separated: input, answer, "
           "status, code2, code3, name, first, last, asn, as_name, and with --in-lines line and column "
           "(input is then "
           "the address found); one record per address")
        ->type_name("LIST");
    auto* rawFlag =
        app.add_flag("--raw-csv", raw,
                     "In CSV, write every input, name and code as it came; by default one that begins "
                     "with =, +, -, @, a tab or a CR gets a leading ' so that a spreadsheet does not take "
                     "it for a formula (inputs often come from logs that others write into, names from "
                     "sources)");
    auto* summaryFlag = app.add_flag("-s,--summary", options->summary,
                                     "Print each answer once, with how often it came, most frequent first");
    // capture_default_str copies the present value of `by` into the help text, so the member's
    // initial value has to be in place before this call. The names are matched exactly: --by Code
    // is refused.
    app.add_option("--by", by,
                   "With --summary: count by the answer's name, its two-letter code, both, or the address's "
                   "AS (asn: its number and name)")
        ->check(CLI::IsMember({"name", "code", "both", "asn"}))
        ->capture_default_str()
        ->needs(summaryFlag);
    AddLines(options);
    AddFilters(options);
    AddNetworksOf(options);
    AddInfo(options, formatOption, lfFlag, summaryFlag);
    // Has to follow AddInfo, which sets infoOption. The flag excluded here is a local of this
    // constructor and is not passed to AddInfo.
    infoOption->excludes(rawFlag);
    // Stored before the option is registered, so the environment's value stands unless --max-age
    // overwrites it. The range check below applies to what the command line gives, not to this
    // value.
    options->maxAge = MaxAgeFromEnvironment();
    app.add_option(
           "--max-age", options->maxAge,
           "Say on standard error, once a day, when the database's source date is more than DAYS days old "
           "(default 90, or $TERRAVOX_MAX_AGE; 0: never)")
        ->type_name("DAYS")
        ->check(CLI::Range(0L, 1000000L));
    // This is a request rather than the final number: AnswerFile asks ThreadsFor, which also gets
    // the open file, and splits the file when the result is above 1 and the batch is splittable.
    app.add_option("--threads", options->threads,
                   "Answer a file of addresses on N threads at once (1 to 256), in parts written in "
                   "order; by default a file of 1 MiB or more uses every core. With --in-lines, "
                   "--summary or --resolve, a file is answered on one thread")
        ->type_name("N")
        ->check(CLI::Range(1u, 256u));
    // With this set, FindDatabase leaves the path of the compiled index empty.
    app.add_flag(
        "--no-cache", options->noCache,
        "Neither use nor write the compiled index in $XDG_CACHE_HOME/terravox-locator (~/.cache/...), "
        "which later runs answer from without reading the text while the database files are unchanged");
    AddVersionFlag(app);
    // Has to come last: AddHelp looks up the options of kBriefHelp by name, --version among them,
    // and get_option throws for one that is not registered yet.
    AddHelp();
}

void LookupApp::AddInputs()
{
    inputOption = app.add_option("inputs", inputs, "Addresses, files of addresses, or - for standard input");
    addressOption =
        app.add_option("-a,--address", addresses, "Take this as an address, even where a file has its name")
            ->type_name("ADDRESS")
            ->allow_extra_args(false);
    fileOption = app.add_option("-F,--file", files, "Read addresses from this file, one a line")
                     ->type_name("FILE")
                     ->allow_extra_args(false);
}

void LookupApp::AddLines(LookupOptions* options)
{
    auto* inLines =
        app.add_flag("-l,--in-lines", options->inLines,
                     "Find the addresses in each input line (a log line, say: \"1.2.3.4:80\", "
                     "\"[2001:db8::1]:443\", \"for=...\", but no version number or time) and write "
                     "the line with a tab and the first one's answer; in CSV and JSON, a record per "
                     "address with the line number and column");
    auto* all = app.add_flag("--all", options->allInLine, "With --in-lines: answer every address of a line");
    // The range starts at 1, which leaves 0 to mean that no field was asked for;
    // ParseLookupOptions tests field > 0. The upper bound is 1 << 20, or 1048576.
    auto* field = app.add_option("--field", options->field,
                                 "Take the address from field N of each line (1 is the first), as --in-lines "
                                 "writes it")
                      ->type_name("N")
                      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
    app.add_option("-D,--delimiter", options->delimiter,
                   "With --field: the text between fields (default: runs of spaces and tabs)")
        ->type_name("DELIM")
        ->needs(field);
    // --all needs the --in-lines flag itself. --field does not stand in for it, although it
    // switches inLines on after the parse, and the next line rules the two out together since a
    // field gives one address.
    all->needs(inLines);
    field->excludes(all);
}

void LookupApp::AddFilters(LookupOptions* options)
{
    app.add_option(
           "--only", only,
           "Print only the inputs (or, with --in-lines, the lines) whose answer is one of these: two- "
           "or three-letter codes, AS numbers (AS15169), LOCAL or UNKOWN, comma-separated; exit 0 when one "
           "matched, 1 when "
           "none did, like grep")
        ->type_name("CODES")
        ->allow_extra_args(false);
    app.add_option("--except", except, "Print only the inputs whose answer is none of these (as --only)")
        ->type_name("CODES")
        ->allow_extra_args(false);
    app.add_flag(
        "--resolve", options->resolve,
        "Look a host name up with the system's resolver and answer each of its addresses, as "
        "\"name (address)\"; off by default, because a lookup tells the name to the DNS server and "
        "waits for it, and a name in a log is no address: without it a name answers UNKOWN, invalid");
    app.add_option(
           "--found", found,
           "Which statuses count as found for the exit status, comma-separated among country, local, "
           "not-found, reserved and invalid (default: country,local); reserved keeps a log of private "
           "addresses from failing a set -e script, not-found takes them in")
        ->type_name("STATUSES");
}

void LookupApp::AddNetworksOf(LookupOptions* options)
{
    // The exclusions here cover the inputs. Conflicts with line mode, the summary, --info and the
    // filters are found in ReadNetworksOf, which can name them all in one message.
    auto* networksOfOption =
        app.add_option(
               "--networks-of", networksOf,
               "Instead of answering inputs, list the ranges of both families whose addresses answer "
               "these countries (two- or three-letter codes, comma-separated) or these ASes (AS15169), as "
               "lookups answer them")
            ->type_name("CODES")
            ->allow_extra_args(false)
            ->excludes(inputOption)
            ->excludes(addressOption)
            ->excludes(fileOption);
    app.add_flag("--cidr", options->cidr,
                 "With --networks-of: each range as the fewest CIDR blocks that make it up")
        ->needs(networksOfOption);
}

void LookupApp::AddInfo(LookupOptions* options, CLI::Option* formatOption, CLI::Option* lfFlag,
                        CLI::Option* summaryFlag)
{
    // CLI11 goes by whether an option was given, not by its value, so --info with --format tsv is
    // refused even though tsv is the default. Line mode and the filters are checked at the end of
    // ParseLookupOptions.
    infoOption =
        app.add_flag(
               "-i,--info", options->info,
               "Print, for each database file, its records and whether it is as the converter wrote it; then "
               "the file's header and the load time, and stop")
            ->excludes(summaryFlag)
            ->excludes(inputOption)
            ->excludes(addressOption)
            ->excludes(fileOption)
            ->excludes(formatOption)
            ->excludes(lfFlag);
}

// --help lists the options of kBriefHelp, --help-all every option and then
// the details.
void LookupApp::AddHelp()
{
    // Comes before the loop because --help-all is itself in kBriefHelp. --help needs no such call:
    // CLI::App adds it when it is built.
    app.set_help_all_flag("--help-all", "Print every option in full, then the details, and exit");
    auto formatter = std::make_shared<BriefHelpFormatter>();
    for (const auto& [name, brief] : kBriefHelp) {
        // Renaming an option means renaming it in kBriefHelp too, since a name that get_option
        // does not find throws while the command line is being set up.
        formatter->Brief(app.get_option(name), brief);
    }
    app.formatter(formatter);
    app.footer(Details());
}

// The inputs in the order they were given. An argument that names an
// existing file (not a folder), or "-", is a file of addresses.
std::vector<LookupInput> LookupApp::InputsInOrder() const
{
    std::vector<LookupInput> ordered;
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : app.parse_order()) {
        if (option != inputOption && option != addressOption && option != fileOption) {
            continue;
        }
        // The parse order has one entry for each value, so entries and results match one to one.
        // Shielding is part of this: a bracketed list split by CLI11 would add several results for
        // one entry and shift those after it.
        std::string value = option->results().at(taken[option]++);
        // Has to come before NamesFile, which would otherwise look for a file whose name begins
        // with the shield byte.
        Unshield(value);
        // A value of --file is a file without a look at the disk, one of --address is an address
        // even if a file has that name, and a plain argument is decided by NamesFile.
        const bool file = option == fileOption || (option == inputOption && NamesFile(value));
        ordered.push_back({std::move(value), file});
    }
    return ordered;
}

// --networks-of's codes and formats, or the usage error.
std::optional<int> ReadNetworksOf(const LookupApp& command, LookupOptions* options, std::ostream& err)
{
    // Runs for every parsed command line, with or without --networks-of. It relies on inLines,
    // already widened by --field, and on the filter being stored. The first problem found is the
    // one reported, in the order format, conflicting options, codes.
    const bool firewall = command.format == "nft" || command.format == "ipset";
    std::string problem;
    if (firewall && command.networksOf.empty()) {
        problem = "--format " + command.format + " lists networks: it needs --networks-of";
    } else if (!command.networksOf.empty() &&
               (options->inLines || options->summary || options->info || options->filter.Active())) {
        problem =
            "--networks-of answers no inputs: it takes no --in-lines, --field, --summary, --info, --only "
            "or --except";
    }
    Result<std::vector<std::string>> codes = ReadAnswerNames(command.networksOf, "--networks-of");
    if (codes) {
        // The AS numbers go to networksOfAs and the country codes stay in the list, so two
        // non-empty lists mean a mixture such as US,AS15169, which is refused: ListNetworks
        // answers from one source or the other.
        options->networksOfAs = TakeAsNumbers(&*codes);
        if (problem.empty() && !codes->empty() && !options->networksOfAs.empty()) {
            problem = "--networks-of takes country codes or AS numbers, not both";
        }
    }
    if (problem.empty() && codes) {
        for (const std::string& code : *codes) {
            // These two are answers but no countries. If several such names are given, the message
            // names the last one in the list.
            if (code == kLocalAnswer || code == kUnknownAnswer) {
                problem = "--networks-of takes country codes; " + code + " has no ranges";
            }
        }
        // Stored even when the loop has just found a problem; the error return below keeps the run
        // from using it.
        options->networksOf = *codes;
    }
    if (problem.empty() && !codes) {
        problem = codes.Message();
    }
    if (!problem.empty()) {
        err << "terravox-lookup: " << problem << "\nRun with --help for more information.\n";
        return kUsageErrorStatus;
    }
    // Nft and Ipset exist in this enum and not in the one for answers, which is why the format is
    // translated a second time here.
    options->networksFormat = command.format == "csv"     ? NetworksFormat::Csv
                              : command.format == "json"  ? NetworksFormat::Json
                              : command.format == "nft"   ? NetworksFormat::Nft
                              : command.format == "ipset" ? NetworksFormat::Ipset
                                                          : NetworksFormat::Tsv;
    return std::nullopt;
}

}  // namespace

std::optional<int> ParseLookupOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                      LookupOptions* options)
{
    // The commonest call, one input and no option, is read without building
    // the parser, which would take a third of such a run: what the parser
    // makes of it, with every option at its default.
    if (OneInputAlone(argc, argv)) {
        // The other fields keep the values LookupOptions starts with, so those have to equal what
        // the parser path yields with no option given, such as neutralised CSV formulas and
        // country and local counting as found. A default changed in LookupApp has to be changed
        // there too.
        options->maxAge = MaxAgeFromEnvironment();
        // No shield is needed, as CLI11 never sees this argument, and NamesFile decides as it does
        // for a plain input after a full parse.
        options->inputs = {{argv[1], NamesFile(argv[1])}};
        return std::nullopt;
    }
    LookupApp command(options);
    const std::vector<std::string> arguments = ShieldBrackets(argc, argv);
    // These pointers lead into the strings of `arguments`, which has to stay alive and unchanged
    // until the parse is done. They are collected in a second loop because a growing vector moves
    // its strings, and the pointer to a short one would then dangle.
    std::vector<const char*> shielded;
    for (const std::string& argument : arguments) {
        shielded.push_back(argument.c_str());
    }
    if (const std::optional<int> status =
            ParseCommandLine(command.app, static_cast<int>(shielded.size()), shielded.data(), out, err)) {
        // Nothing after this point has run, so the options are half filled; the caller returns the
        // status without using them.
        return status;
    }
    // A path given as an argument of its own, as in "--data [old].dat", was shielded; one given as
    // --data=PATH was not, and stays as it is.
    Unshield(options->data);
    Unshield(options->data6);
    options->data6Named = command.data6Option->count() > 0;
    // nft and ipset come out as Tsv here. That has no effect on the list of networks, which is
    // written by networksFormat.
    options->style.format = command.format == "csv"    ? OutputFormat::Csv
                            : command.format == "json" ? OutputFormat::Json
                                                       : OutputFormat::Tsv;
    if (command.lf) {
        options->style.csvLineEnd = "\n";
    }
    // The option asks for raw output and the field for the opposite, hence the negation: without
    // --raw-csv the field is true.
    options->style.csvFormulasNeutralised = !command.raw;
    options->style.summaryBy = command.by == "code"   ? SummaryKey::Code
                               : command.by == "both" ? SummaryKey::Both
                               : command.by == "asn"  ? SummaryKey::Asn
                                                      : SummaryKey::Name;
    options->inputs = command.InputsInOrder();
    // --field implies line mode. This has to be settled before ReadNetworksOf, ParseFields and the
    // --info check, all of which read inLines.
    options->inLines = options->inLines || options->field > 0;
    // Both are made before either is tested; when both fail, the filter's message is the one
    // shown.
    Result<AnswerFilter> filter = AnswerFilter::Make(command.only, command.except);
    Result<FoundKinds> found = FoundKinds::Make(command.found);
    if (!filter || !found) {
        err << "terravox-lookup: " << (!filter ? filter.Message() : found.Message())
            << "\nRun with --help for more information.\n";
        return kUsageErrorStatus;
    }
    // Has to be stored before ReadNetworksOf, which asks whether the filter is active, and before
    // wantAs, which asks whether it names an AS.
    options->filter = std::move(*filter);
    options->found = *found;
    if (const std::optional<int> status = ReadNetworksOf(command, options, err)) {
        return status;
    }
    // Without --fields, style.fields keeps its initial value.
    if (!command.fields.empty()) {
        Result<std::vector<Field>> fields = ParseFields(command.fields, options->inLines);
        if (!fields) {
            err << "terravox-lookup: " << fields.Message() << "\nRun with --help for more information.\n";
            return kUsageErrorStatus;
        }
        options->style.fields = std::move(*fields);
    }
    // Decides whether FindDatabase looks for AS data at all, so whatever reads an AS has to be
    // listed here. It comes after the fields, the filter and networksOfAs are stored. With "--by
    // asn" alone it is true while asn is empty, and the file beside the database is used.
    options->wantAs = command.asnOption->count() > 0 || options->info || AsksForAs(options->style.fields) ||
                      options->style.summaryBy == SummaryKey::Asn || options->filter.NamesAs() ||
                      !options->networksOfAs.empty();
    Unshield(options->asn);
    // Tested here on the finished values rather than with excludes(), so that one check covers
    // --in-lines and --field, and another --only and --except.
    if (options->info && (options->inLines || options->filter.Active())) {
        err << "terravox-lookup: --info answers no inputs: it takes no --in-lines, --field, --only or "
               "--except"
               "\nRun with --help for more information.\n";
        return kUsageErrorStatus;
    }
    // An empty result tells RunLookupCommand that the options are complete and the lookup can
    // start.
    return std::nullopt;
}
