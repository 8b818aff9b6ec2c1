/*
 * Turns command-line options and a list of addresses into one answer per input, or into a tally of
 * answers. RunLookupCommand parses the options, loads the database into a RangeList, then either
 * prints facts about that database or builds a RangeIndex over the list and feeds inputs through
 * Lookup. Each Answer goes straight to WriteAnswer or is counted by text for WriteSummary. Answers
 * borrow their pointers from the list, so the list has to stay loaded until the output is written.
 */
#include "lookup_command.h"

#include "database.h"
#include "format.h"
#include "range_index.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "terravox-lookup";

enum class Format { Tsv, Csv, Json };

// Holds borrowed pointers, no copies: text is a string literal or the matching record's name. A
// null range does not by itself mean failure, since LOCAL has no record either; found tells the
// two apart.
struct Answer {
    const char* text;            // what the window would show
    const CountryRange* range;   // the matching record, if any
    bool found;                  // a country or "LOCAL"
};

// The same answer LookupCountry gives, through the index.
Answer Lookup(const RangeIndex& index, const std::string& input)
{
    // An empty input counts as not found, so a blank line on standard input is enough to make the
    // exit status 1.
    if (input.empty()) {
        return {"", nullptr, false};  // the window looks nothing up for an empty box
    }
    std::uint32_t number = 0;
    switch (ParseAddress(input.c_str(), &number)) {
    case AddressKind::Local:
        return {"LOCAL", nullptr, true};
    case AddressKind::Invalid:
        return {"UNKOWN", nullptr, false};
    case AddressKind::Address:
        break;
    }
    // An address outside the known ranges gets the same text as an unparsable one, so the output
    // does not tell these two cases apart.
    const CountryRange* range = index.Find(number);
    return range != nullptr ? Answer{range->name, range, true} : Answer{"UNKOWN", nullptr, false};
}

std::string Dotted(std::uint32_t address)
{
    // The highest byte comes first: 3232235777 becomes 192.168.1.1. The first shift needs no mask
    // because the value has 32 bits.
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// A field as RFC 4180 writes it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
std::string CsvField(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    // The field a"b comes out as "a""b", while a plain field was returned untouched above.
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string JsonLine(const nlohmann::ordered_json& object)
{
    // Indent -1 keeps the object on one line, which the one-object-a-line format depends on. The
    // replace handler substitutes bytes that are not valid UTF-8; the default handler would throw
    // on them, and inputs can hold arbitrary bytes.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

void WriteAnswer(std::ostream& out, Format format, const std::string& input, const Answer& answer)
{
    const CountryRange* range = answer.range;
    switch (format) {
    case Format::Tsv:
        out << input << '\t' << answer.text << '\n';
        break;
    case Format::Csv:
        out << CsvField(input) << ',' << CsvField(answer.text);
        if (range != nullptr) {
            out << ',' << Dotted(range->low) << ',' << Dotted(range->high) << ',' << CsvField(range->code2) << ','
                << CsvField(range->code3) << ',' << CsvField(range->name);
        } else {
            // Five empty fields stand in for first, last, code2, code3 and name, so the row keeps
            // the seven columns of the header.
            out << ",,,,,";
        }
        out << "\r\n";
        break;
    case Format::Json: {
        // The range key is present even without a match, as null, so readers can rely on it. The
        // ordered type writes keys in the order given here.
        nlohmann::ordered_json object = {{"input", input}, {"answer", answer.text}, {"range", nullptr}};
        if (range != nullptr) {
            object["range"] = {{"first", Dotted(range->low)}, {"last", Dotted(range->high)},
                               {"code2", range->code2}, {"code3", range->code3}, {"name", range->name}};
        }
        out << JsonLine(object);
        break;
    }
    }
}

void WriteSummary(std::ostream& out, Format format, const std::map<std::string, std::size_t>& counts)
{
    // The map yields its answers sorted by text, and the stable sort keeps that order among equal
    // counts: Chad 2, France 2, LOCAL 5 becomes LOCAL, Chad, France.
    std::vector<std::pair<std::string, std::size_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (format == Format::Csv) {
        out << "answer,count\r\n";
    }
    for (const auto& [answer, count] : rows) {
        switch (format) {
        case Format::Tsv:
            out << answer << '\t' << count << '\n';
            break;
        case Format::Csv:
            out << CsvField(answer) << ',' << count << "\r\n";
            break;
        case Format::Json:
            out << JsonLine({{"answer", answer}, {"count", count}});
            break;
        }
    }
}

// The '#' lines at the top of the file: where the data comes from, and when.
std::vector<std::string> HeaderLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    // Reading stops at the first line that has text and does not start with '#', so the records
    // themselves are not scanned. A file that cannot be opened gives an empty list.
    for (std::string line; std::getline(in, line) && (line.empty() || line[0] == '#');) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> addresses;
    std::string data = "data.dat";
    Format format = Format::Tsv;
    bool summary = false;
    bool info = false;

    CLI::App app("Tells to which country each IPv4 address belongs. Addresses come from the command line or, "
                 "when none is given, from standard input, one a line. Each gets one line: the input, a tab, "
                 "and the answer the window would show (the country, LOCAL or UNKOWN).\n\n"
                 "Exit status: 0 when every input got a country or LOCAL, 1 when some did not, 2 for a usage "
                 "error, 3 when the database does not load.",
                 kName);
    app.add_option("addresses", addresses, "Addresses to look up");
    app.add_option("--data", data, "The database file")->capture_default_str();
    const std::map<std::string, Format> formats = {{"tsv", Format::Tsv}, {"csv", Format::Csv}, {"json", Format::Json}};
    // The transformer maps the typed name, in either case, to the enum value. A name outside the
    // map is a parse error and ends in status 2.
    app.add_option("--format", format,
                   "tsv: input and answer; csv (RFC 4180) and json (one object a line) add the matching "
                   "range's first and last address, codes and name")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("tsv");
    auto* summaryFlag = app.add_flag("--summary", summary, "Print each answer once, with how often it came, most "
                                                            "frequent first");
    // Giving --info together with --summary is refused as a usage error.
    app.add_flag("--info", info, "Print the number of records, the file's header and the load time, and stop")
        ->excludes(summaryFlag);
    app.set_version_flag("--version", std::string(kName) + " " + TERRAVOX_VERSION);

    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // the general one; otherwise --help would print an error and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        out << kName << ' ' << TERRAVOX_VERSION << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        err << kName << ": " << error.what() << " (see --help)\n";
        return 2;
    }

    RangeList list;
    InitRangeList(&list);
    // A steady clock keeps the figure right if the system time is adjusted during the load.
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t records = LoadPaths(&list, data.c_str());
    const std::chrono::duration<double, std::milli> loading = std::chrono::steady_clock::now() - started;
    // Zero records is the failure signal, so a file that yields no records ends here too. Flushing
    // stdout first puts text already buffered there ahead of the message.
    if (records == 0) {
        std::fflush(stdout);
        err << kName << ": the database " << data << " did not load\n";
        FreeRangeList(&list);
        return 3;
    }

    int status = 0;
    // This branch neither builds the index nor reads addresses, so it leaves status at 0.
    if (info) {
        out << "database: " << data << '\n' << "records: " << records << '\n';
        out << "load time: " << std::fixed;
        out.precision(1);
        out << loading.count() << " ms\n";
        for (const std::string& line : HeaderLines(data)) {
            out << line << '\n';
        }
    } else {
        // The index is built on the list and its scope ends with this block, before FreeRangeList
        // runs below.
        const RangeIndex index(&list);
        std::map<std::string, std::size_t> counts;
        if (format == Format::Csv && !summary) {
            out << "input,answer,first,last,code2,code3,name\r\n";
        }
        // Handles one input. A single miss sets status to 1, and later hits do not reset it.
        auto answer = [&](const std::string& input) {
            const Answer result = Lookup(index, input);
            if (!result.found) {
                status = 1;
            }
            if (summary) {
                // The key is a string copied from the answer's text; a new key starts at zero
                // before the increment.
                ++counts[result.text];
            } else {
                WriteAnswer(out, format, input, result);
            }
        };
        // One address on the command line is enough to leave `in` unread.
        if (!addresses.empty()) {
            std::for_each(addresses.begin(), addresses.end(), answer);
        } else {
            // Without --summary each line is answered as it is read, so long input is not held in
            // memory. A last line with no newline is still answered.
            for (std::string line; std::getline(in, line);) {
                // Input with Windows line endings leaves a '\r' after getline, which would
                // otherwise become part of the address.
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                answer(line);
            }
        }
        if (summary) {
            WriteSummary(out, format, counts);
        }
    }
    out.flush();
    FreeRangeList(&list);
    return status;
}
