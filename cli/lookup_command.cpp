#include "lookup_command.h"

#include "command_line.h"
#include "database.h"
#include "range_index.h"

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
static_assert(static_cast<int>(LookupStatus::UsageError) == kUsageErrorStatus);

enum class Format { Tsv, Csv, Json };

// What the command prints as the answer: what the window would show. An empty
// input (which is no address) gets an empty answer, as the window looks
// nothing up for an empty box.
const char* AnswerText(const std::string& input, const Answer& answer)
{
    return input.empty() ? "" : answer.Text();
}

std::string Dotted(std::uint32_t address)
{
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
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

void WriteAnswer(std::ostream& out, Format format, const std::string& input, const Answer& answer)
{
    const CountryRange* range = answer.range;
    const char* text = AnswerText(input, answer);
    switch (format) {
    case Format::Tsv:
        out << input << '\t' << text << '\n';
        break;
    case Format::Csv:
        out << CsvField(input) << ',' << CsvField(text);
        if (range != nullptr) {
            out << ',' << Dotted(range->low) << ',' << Dotted(range->high) << ',' << CsvField(range->code2) << ','
                << CsvField(range->code3) << ',' << CsvField(range->name);
        } else {
            out << ",,,,,";
        }
        out << "\r\n";
        break;
    case Format::Json: {
        nlohmann::ordered_json object = {{"input", input}, {"answer", text}, {"range", nullptr}};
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
    app.add_option("--format", format,
                   "tsv: input and answer; csv (RFC 4180) and json (one object a line) add the matching "
                   "range's first and last address, codes and name")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("tsv");
    auto* summaryFlag = app.add_flag("--summary", summary, "Print each answer once, with how often it came, most "
                                                            "frequent first");
    app.add_flag("--info", info, "Print the number of records, the file's header and the load time, and stop")
        ->excludes(summaryFlag);
    AddVersionFlag(app);
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv, out, err)) {
        return *status;
    }

    OwnedRangeList list;
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t records = LoadPaths(list.get(), data.c_str());
    const std::chrono::duration<double, std::milli> loading = std::chrono::steady_clock::now() - started;
    if (records == 0) {
        // The loader's reason went to standard output through C stdio; flush it
        // so that it stands before this line when both go to one terminal.
        std::fflush(stdout);
        err << kName << ": the database " << data << " did not load\n";
        return static_cast<int>(LookupStatus::DatabaseError);
    }

    auto status = LookupStatus::AllFound;
    if (info) {
        out << "database: " << data << '\n' << "records: " << records << '\n';
        out << "load time: " << std::fixed;
        out.precision(1);
        out << loading.count() << " ms\n";
        for (const std::string& line : HeaderLines(data)) {
            out << line << '\n';
        }
    } else {
        const RangeIndex index(list.get());
        std::map<std::string, std::size_t> counts;
        if (format == Format::Csv && !summary) {
            out << "input,answer,first,last,code2,code3,name\r\n";
        }
        auto answer = [&](const std::string& input) {
            const Answer result = index.Lookup(input.c_str());
            if (!result.Found()) {
                status = LookupStatus::SomeNotFound;
            }
            if (summary) {
                ++counts[AnswerText(input, result)];
            } else {
                WriteAnswer(out, format, input, result);
            }
        };
        if (!addresses.empty()) {
            std::for_each(addresses.begin(), addresses.end(), answer);
        } else {
            for (std::string line; std::getline(in, line);) {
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
    return static_cast<int>(status);
}
