#include "lookup_command.h"

#include "command_line.h"
#include "database.h"
#include "fd_stream.h"
#include "integrity.h"
#include "range_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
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

// The input as TSV output echoes it: a tab, a line break or a backslash in it
// written as \t, \n, \r or \\, so that every answer stays one line of two
// fields.
std::string TsvField(const std::string& input)
{
    if (input.find_first_of("\t\n\r\\") == std::string::npos) {
        return input;
    }
    std::string field;
    for (const char c : input) {
        switch (c) {
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        case '\\':
            field += "\\\\";
            break;
        default:
            field += c;
        }
    }
    return field;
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
        out << TsvField(input) << '\t' << text << '\n';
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

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The '#' lines at the top of the file: where the data comes from, and when.
std::vector<std::string_view> HeaderLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty() && (text.front() == '#' || text.front() == '\n' || text.front() == '\r')) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(line.size() + 1, text.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The reason a stream failed, where its buffer kept one.
template <class Buffer, class Stream>
std::string StreamError(const Stream& stream)
{
    const auto* buffer = dynamic_cast<const Buffer*>(stream.rdbuf());
    return buffer != nullptr && buffer->Error() != 0 ? std::strerror(buffer->Error()) : "input/output error";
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
                 "and the answer the window would show (the country, LOCAL or UNKOWN). A tab, line break or "
                 "backslash in the echoed input is written as \\t, \\n, \\r or \\\\.\n\n"
                 "Exit status: 0 when every input got a country or LOCAL, 1 when some did not, 2 for a usage "
                 "error, 3 when the database does not load or memory runs out, 4 when reading the input or "
                 "writing the answers fails.",
                 kName);
    auto* addressOption = app.add_option("addresses", addresses, "Addresses to look up");
    app.add_option("--data", data, "The database file")->capture_default_str();
    const std::map<std::string, Format> formats = {{"tsv", Format::Tsv}, {"csv", Format::Csv}, {"json", Format::Json}};
    auto* formatOption = app.add_option("--format", format,
                   "tsv: input and answer; csv (RFC 4180) and json (one object a line) add the matching "
                   "range's first and last address, codes and name")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("tsv");
    auto* summaryFlag = app.add_flag("--summary", summary, "Print each answer once, with how often it came, most "
                                                            "frequent first");
    app.add_flag("--info", info,
                 "Print the number of records, whether the file is as the converter wrote it, the file's header "
                 "and the load time, and stop")
        ->excludes(summaryFlag)
        ->excludes(addressOption)
        ->excludes(formatOption);
    AddVersionFlag(app);

    // Every way out flushes the answers and reports a failed read or write.
    auto finish = [&](int exitStatus) {
        out.flush();
        if (in.bad()) {
            err << kName << ": cannot read the addresses: " << StreamError<FdInputBuffer>(in) << '\n';
            return static_cast<int>(LookupStatus::IoError);
        }
        if (!out) {
            err << kName << ": cannot write the answers: " << StreamError<FdOutputBuffer>(out) << '\n';
            return static_cast<int>(LookupStatus::IoError);
        }
        return exitStatus;
    };
    if (const std::optional<int> parsed = ParseCommandLine(app, argc, argv, out, err)) {
        return finish(*parsed);
    }

    auto status = LookupStatus::AllFound;
    try {
        OwnedRangeList list;
        const auto started = std::chrono::steady_clock::now();
        const std::int32_t records = LoadPaths(list.get(), data.c_str());
        const std::chrono::duration<double, std::milli> loading = std::chrono::steady_clock::now() - started;
        if (records == 0) {
            // The loader's reason went to standard output through C stdio; flush it
            // so that it stands before this line when both go to one terminal.
            std::fflush(stdout);
            err << kName << ": the database " << data << " did not load\n";
            return finish(static_cast<int>(LookupStatus::DatabaseError));
        }

        if (info) {
            const std::string text = ReadWholeFile(data);
            const IntegrityCheck check = CheckIntegrity(text);
            out << "database: " << data << '\n' << "records: " << records << '\n';
            out << "integrity: " << Describe(check.integrity);
            if (check.integrity == Integrity::Changed) {
                out << " (" << check.ranges << " range lines, " << check.sealedRanges << " written)";
            }
            out << '\n' << "load time: " << std::fixed;
            out.precision(1);
            out << loading.count() << " ms\n";
            for (const std::string_view line : HeaderLines(text)) {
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
                for (auto address = addresses.begin(); address != addresses.end() && out; ++address) {
                    answer(*address);
                }
            } else {
                for (std::string line; out && std::getline(in, line);) {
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
    } catch (const std::bad_alloc&) {
        err << kName << ": out of memory\n";
        return static_cast<int>(LookupStatus::DatabaseError);
    }
    return finish(static_cast<int>(status));
}
