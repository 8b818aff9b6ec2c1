#include "lookup_command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command_line.h"
#include "data_paths.h"
#include "database.h"
#include "fd_stream.h"
#include "image.h"
#include "integrity.h"
#include "range_index.h"

namespace {

constexpr const char* kName = "terravox-lookup";
static_assert(static_cast<int>(LookupStatus::UsageError) == kUsageErrorStatus);

enum class Format { Tsv, Csv, Json };

struct Output {
    Format format = Format::Tsv;
    const char* csvLineEnd = "\r\n";  // RFC 4180; LF with --lf
};

// How the answer came about, for scripts: a malformed input and an address
// that no range holds both answer UNKOWN.
std::string_view StatusName(std::string_view input, const Answer& answer)
{
    if (input.empty()) {
        return "invalid";
    }
    switch (answer.kind) {
        case AnswerKind::Country:
            return "country";
        case AnswerKind::Local:
            return "local";
        case AnswerKind::NotFound:
            return "not-found";
        case AnswerKind::Invalid:
            break;
    }
    return "invalid";
}

// What the command prints as the answer: what the window would show. An empty
// input (which is no address) gets an empty answer, as the window looks
// nothing up for an empty box.
const char* AnswerText(std::string_view input, const Answer& answer)
{
    return input.empty() ? "" : answer.Text();
}

// A set of bytes, tested with one load a byte.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes)
    {
        for (const char c : bytes) {
            member_[static_cast<unsigned char>(c)] = true;
        }
    }
    // The first of `text`'s bytes in the set, or npos.
    constexpr std::size_t FindIn(std::string_view text) const
    {
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (member_[static_cast<unsigned char>(text[at])]) {
                return at;
            }
        }
        return std::string_view::npos;
    }

private:
    bool member_[256] = {};
};

constexpr ByteSet kTsvSpecial("\t\n\r\\");
constexpr ByteSet kCsvSpecial(",\"\r\n");

// Everything a JSON string cannot hold as it is: control bytes, the quote,
// the backslash, DEL and every byte of a multibyte character.
constexpr ByteSet kJsonSpecial = [] {
    std::array<char, 128 + 32 + 3> bytes{};
    std::size_t at = 0;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
            bytes[at++] = static_cast<char>(byte);
        }
    }
    return ByteSet(std::string_view(bytes.data(), at));
}();

// The decimal text of each number 0 to 255, in 4 bytes each with zero padding.
struct OctetTexts {
    char text[256][4] = {};
    std::uint8_t size[256] = {};
    constexpr OctetTexts()
    {
        for (int n = 0; n < 256; ++n) {
            int at = 0;
            if (n >= 100) {
                text[n][at++] = static_cast<char>('0' + n / 100);
            }
            if (n >= 10) {
                text[n][at++] = static_cast<char>('0' + n / 10 % 10);
            }
            text[n][at++] = static_cast<char>('0' + n % 10);
            size[n] = static_cast<std::uint8_t>(at);
        }
    }
    constexpr std::string_view operator[](std::uint32_t n) const { return {text[n], size[n]}; }
};
constexpr OctetTexts kOctets;

// Writes the answers through a buffer of its own into the output, with no
// allocation a line for the usual inputs. What it holds reaches the output
// on Flush, and at the latest when it goes.
class AnswerWriter {
public:
    AnswerWriter(std::ostream& out, const Output& output) : out_(out), buffer_(out.rdbuf()), output_(output)
    {
    }
    ~AnswerWriter() { Flush(); }
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    // Hands what is held to the output's buffer; a write the buffer could
    // not take marks the stream bad, as the stream would.
    void Flush()
    {
        const auto size = static_cast<std::streamsize>(used_);
        if (used_ > 0 && buffer_->sputn(pending_, size) != size) {
            out_.setstate(std::ios::badbit);
        }
        used_ = 0;
    }

    void Write(std::string_view input, const Answer& answer)
    {
        const char* text = AnswerText(input, answer);
        switch (output_.format) {
            case Format::Tsv:
                Tsv(input);
                Put('\t');
                Put(text);
                Put('\n');
                break;
            case Format::Csv:
                Csv(input);
                Put(',');
                Csv(text);
                Put(',');
                if (!Bounds(answer)) {
                    Put(",,,,");
                } else {
                    Put(',');
                    Csv(Code2(answer));
                    Put(',');
                    Csv(Code3(answer));
                    Put(',');
                    Csv(text);
                }
                Put(',');
                Put(StatusName(input, answer));
                Put(output_.csvLineEnd);
                break;
            case Format::Json:
                Put("{\"input\":");
                Json(input);
                Put(",\"answer\":");
                Json(text);
                Put(",\"status\":\"");
                Put(StatusName(input, answer));
                Put("\",\"range\":");
                if (answer.range == nullptr && answer.range6 == nullptr) {
                    Put("null}\n");
                    break;
                }
                Put("{\"first\":\"");
                Bounds(answer, "\",\"last\":\"");
                Put("\",\"code2\":");
                Json(Code2(answer));
                Put(",\"code3\":");
                Json(Code3(answer));
                Put(",\"name\":");
                Json(text);
                Put("}}\n");
                break;
        }
    }

private:
    [[gnu::always_inline]] void Put(char c)
    {
        if (used_ == sizeof pending_) {
            Flush();
        }
        pending_[used_++] = c;
    }
    [[gnu::always_inline]] void Put(std::string_view text)
    {
        if (text.size() <= sizeof pending_ - used_) {
            std::memcpy(pending_ + used_, text.data(), text.size());
            used_ += text.size();
        } else {
            PutLong(text);
        }
    }
    [[gnu::noinline]] void PutLong(std::string_view text)
    {
        Flush();
        if (text.size() > sizeof pending_) {
            const auto size = static_cast<std::streamsize>(text.size());
            if (buffer_->sputn(text.data(), size) != size) {
                out_.setstate(std::ios::badbit);
            }
            return;
        }
        std::memcpy(pending_, text.data(), text.size());
        used_ = text.size();
    }

    // The matching range's codes, of either database.
    static const char* Code2(const Answer& answer)
    {
        return answer.range != nullptr ? answer.range->code2 : answer.range6->code2;
    }
    static const char* Code3(const Answer& answer)
    {
        return answer.range != nullptr ? answer.range->code3 : answer.range6->code3;
    }

    // The matching range's first and last address, `between` them; false
    // when no range matched.
    bool Bounds(const Answer& answer, std::string_view between = ",")
    {
        char text[INET6_ADDRSTRLEN];
        if (answer.range != nullptr) {
            Put(Dotted(answer.range->low, text));
            Put(between);
            Put(Dotted(answer.range->high, text));
            return true;
        }
        if (answer.range6 != nullptr) {
            Put(FormatAddress6(answer.range6->first));
            Put(between);
            Put(FormatAddress6(answer.range6->last));
            return true;
        }
        return false;
    }

    static std::string_view Dotted(std::uint32_t address, char (&text)[INET6_ADDRSTRLEN])
    {
        char* p = text;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const std::string_view octet = kOctets[(address >> shift) & 255];
            std::memcpy(p, octet.data(), 4);  // the table's texts are padded to 4 bytes
            p += octet.size();
            *p++ = '.';
        }
        return {text, static_cast<std::size_t>(p - text - 1)};
    }

    // The input as TSV output echoes it: a tab, a line break or a backslash
    // in it written as \t, \n, \r or \\, so that every answer stays one line
    // of two fields.
    void Tsv(std::string_view input)
    {
        for (std::size_t at; (at = kTsvSpecial.FindIn(input)) != std::string_view::npos;) {
            Put(input.substr(0, at));
            const char c = input[at];
            Put(c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\\");
            input.remove_prefix(at + 1);
        }
        Put(input);
    }

    // A field as RFC 4180 writes it: quoted, with quotes doubled, when it
    // holds a comma, a quote or a line break.
    void Csv(std::string_view field)
    {
        if (kCsvSpecial.FindIn(field) == std::string_view::npos) {
            Put(field);
            return;
        }
        Put('"');
        for (std::size_t at; (at = field.find('"')) != std::string_view::npos;) {
            Put(field.substr(0, at + 1));
            Put('"');
            field.remove_prefix(at + 1);
        }
        Put(field);
        Put('"');
    }

    // A JSON string. Printable ASCII without quote or backslash, as nearly
    // every address and name is, goes as it is; anything else through the
    // JSON library, which escapes it and replaces invalid UTF-8.
    void Json(std::string_view text)
    {
        if (kJsonSpecial.FindIn(text) == std::string_view::npos) {
            Put('"');
            Put(text);
            Put('"');
        } else {
            Put(nlohmann::json(std::string(text))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }

    std::ostream& out_;
    std::streambuf* buffer_;
    const Output& output_;
    char pending_[1 << 16];
    std::size_t used_ = 0;
};

std::string JsonLine(const nlohmann::ordered_json& object)
{
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// A field as RFC 4180 writes it, for the summary.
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

// How often each answer was given: a flat table of the answers in the order
// first given, found by their text.
class AnswerCounts {
public:
    void Count(std::string_view answer)
    {
        const auto [found, added] = slots_.try_emplace(answer, rows_.size());
        if (added) {
            rows_.emplace_back(std::string(answer), 0);
            slots_.erase(found);  // keyed again by the row's own copy of the text
            slots_.emplace(rows_.back().first, rows_.size() - 1);
            ++rows_.back().second;
            return;
        }
        ++rows_[found->second].second;
    }

    // The answers, most frequent first, and alphabetically among equals.
    std::vector<std::pair<std::string, std::size_t>> Rows() const
    {
        std::vector<std::pair<std::string, std::size_t>> rows(rows_.begin(), rows_.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        return rows;
    }

private:
    std::deque<std::pair<std::string, std::size_t>> rows_;  // a deque keeps the texts where they are
    std::unordered_map<std::string_view, std::size_t> slots_;
};

void WriteSummary(std::ostream& out, const Output& output, const AnswerCounts& counts)
{
    const std::vector<std::pair<std::string, std::size_t>> rows = counts.Rows();
    if (output.format == Format::Csv) {
        out << "answer,count" << output.csvLineEnd;
    }
    for (const auto& [answer, count] : rows) {
        switch (output.format) {
            case Format::Tsv:
                out << answer << '\t' << count << '\n';
                break;
            case Format::Csv:
                out << CsvField(answer) << ',' << count << output.csvLineEnd;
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

// Calls `each` with every line of `lines`, without its line end ("\n" or
// "\r\n"), as a view whose next byte is a zero byte, while `more` says so.
// The lines are read in large blocks; a line may be of any length.
template <class Each, class More>
void ForEachLine(std::istream& lines, const Each& each, const More& more)
{
    std::vector<char> buffer(1 << 16);
    std::size_t filled = 0;  // bytes held, of a line not yet ended
    // The line [start, end) ends at a free byte, which becomes its zero byte.
    auto take = [&](std::size_t start, std::size_t end) {
        if (end > start && buffer[end - 1] == '\r') {
            --end;
        }
        buffer[end] = '\0';
        each(std::string_view(buffer.data() + start, end - start));
    };
    while (more() && lines) {
        if (filled == buffer.size()) {
            buffer.resize(2 * buffer.size());
        }
        lines.read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
        const std::size_t end = filled + static_cast<std::size_t>(lines.gcount());
        std::size_t start = 0;
        for (const char* found; more() && (found = static_cast<const char*>(
                                               std::memchr(buffer.data() + filled, '\n', end - filled)));) {
            const auto at = static_cast<std::size_t>(found - buffer.data());
            take(start, at);
            start = at + 1;
            filled = start;
        }
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        filled = end - start;
    }
    if (filled > 0 && more() && !lines.bad()) {
        if (filled == buffer.size()) {
            buffer.push_back('\0');
        }
        take(0, filled);
    }
}

// CLI11 reads an argument in brackets as a list ("[a,b]" as a and b), which
// would take "[2001:db8::1]" apart. Every argument that starts with '[' or
// with the shield byte gets one shield byte in front for the parse, which
// Unshield takes off again; nothing else changes.
constexpr char kShield = '\x1F';

std::vector<std::string> ShieldBrackets(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        if (i > 0 && !argument.empty() && (argument.front() == '[' || argument.front() == kShield)) {
            argument.insert(argument.begin(), kShield);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

void Unshield(std::string& value)
{
    if (!value.empty() && value.front() == kShield) {
        value.erase(0, 1);
    }
}

// Collects the loader's messages while it lives, instead of letting them onto
// standard output.
class LoaderMessages {
public:
    LoaderMessages() : sink_(::open_memstream(&text_, &size_)) { SetLoaderMessages(sink_); }
    ~LoaderMessages()
    {
        SetLoaderMessages(nullptr);
        if (sink_ != nullptr) {
            std::fclose(sink_);
        }
        std::free(text_);
    }
    LoaderMessages(const LoaderMessages&) = delete;
    LoaderMessages& operator=(const LoaderMessages&) = delete;

    // What the loader said, on one line.
    std::string Text()
    {
        if (sink_ == nullptr || std::fflush(sink_) != 0 || text_ == nullptr) {
            return {};
        }
        std::string text(text_, size_);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* sink_;
};

// Ends a run early with this status; its message is already said.
struct StopRun {
    LookupStatus status;
};

// The text databases and their indexes.
struct TextDatabases {
    OwnedRangeList list;
    std::int32_t records = 0;
    double loadMilliseconds = 0;
    Database6 database6;
    std::string data6Error;
    std::unique_ptr<RangeIndex> index;
    std::unique_ptr<RangeIndex6> index6;
};

// Loads data.dat and, when there is one, data6.dat, and indexes them. False,
// after saying why, when the run cannot go on: data.dat does not load, or a
// data6.dat named on the command line does not.
bool LoadText(const std::string& data, const std::string& data6, bool data6Named, bool data6Exists,
              TextDatabases* text, std::ostream& err)
{
    {
        LoaderMessages loaderMessages;
        const auto started = std::chrono::steady_clock::now();
        text->records = LoadPaths(text->list.get(), data.c_str());
        text->loadMilliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (text->records == 0) {
            const std::string reason = loaderMessages.Text();
            err << kName << ": the database " << data << " did not load"
                << (reason.empty() ? std::string(": it holds no ranges") : ": " + reason) << '\n';
            return false;
        }
    }
    if (data6Exists && !LoadDatabase6(data6.c_str(), &text->database6, &text->data6Error)) {
        err << kName << ": the IPv6 database " << data6 << " did not load: " << text->data6Error << '\n';
        if (data6Named) {
            return false;
        }
    }
    text->index = std::make_unique<RangeIndex>(text->list.get());
    text->index6 = std::make_unique<RangeIndex6>(text->database6);
    return true;
}

// Where the image of these databases is kept: one file per database path in
// $XDG_CACHE_HOME/terravox-locator (~/.cache/terravox-locator), or nothing
// when there is no cache folder.
std::string ImagePath(const std::string& data, const std::string& data6)
{
    std::filesystem::path folder;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        folder = std::filesystem::path(cache) / "terravox-locator";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::filesystem::path(home) / ".cache/terravox-locator";
    } else {
        return {};
    }
    std::error_code ignored;
    const std::string key = std::filesystem::absolute(data, ignored).lexically_normal().string() + '\n' +
                            std::filesystem::absolute(data6, ignored).lexically_normal().string();
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.idx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(key)));
    return (folder / name).string();
}

// What --info says of one database file: its name, records, whether it is as
// the converter wrote it, and the load time when there is one.
void WriteInfo(std::ostream& out, const std::string& path, std::string_view text, std::size_t records,
               double loadMilliseconds, const char* kind = "")
{
    const IntegrityCheck check = CheckIntegrity(text);
    out << kind << "database: " << path << '\n' << kind << "records: " << records << '\n';
    out << kind << "integrity: " << Describe(check.integrity);
    if (check.integrity == Integrity::Changed) {
        out << " (" << check.ranges << " range lines, " << check.sealedRanges << " written)";
    }
    out << '\n';
    if (loadMilliseconds >= 0) {
        out << kind << "load time: " << std::fixed;
        out.precision(1);
        out << loadMilliseconds << " ms\n";
    }
}

// The reason a stream failed, where its buffer kept one.
template <class Buffer, class Stream>
std::string StreamError(const Stream& stream)
{
    const auto* buffer = dynamic_cast<const Buffer*>(stream.rdbuf());
    return buffer != nullptr && buffer->Error() != 0 ? std::strerror(buffer->Error()) : "input/output error";
}

}  // namespace

int RunLookupCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                     std::ostream& err)
{
    std::string data;
    std::string data6;
    std::string formatName = "tsv";
    Output output;
    bool lf = false;
    bool summary = false;
    bool info = false;
    bool noCache = false;

    const std::string description =
        "Tells to which country each IPv4 or IPv6 address belongs. Each input gets one line: the input, a "
        "tab, "
        "and the answer the window would show (the country, LOCAL or UNKOWN). A tab, line break or backslash "
        "in "
        "the echoed input is written as \\t, \\n, \\r or \\\\.\n\n"
        "Inputs: an argument that names an existing file (not a folder), or -, is read as addresses, one a "
        "line; "
        "any other argument is an address. --address and --file force either. Without inputs, addresses come "
        "from standard input, one a line.\n\n"
        "The database: --data, else the first of $TERRAVOX_DATA, data.dat in the working directory, "
        "$XDG_DATA_HOME/terravox-locator/data.dat (~/.local/share/...) and " +
        (SystemDataFolder() / "data.dat").string() +
        " that exists; data6.dat beside it. terravox-make-data makes them.\n\n"
        "Exit status: 0 when every input got a country or LOCAL, 1 when some did not, 2 for a usage error, 3 "
        "when the database does not load or memory runs out, 4 when reading the input or writing the answers "
        "fails.";
    CLI::App app(description, kName);
    // The values are read in the order given, through the parse order.
    std::vector<std::string> inputs;
    std::vector<std::string> forcedAddresses;
    std::vector<std::string> files;
    auto* inputOption =
        app.add_option("inputs", inputs, "Addresses, files of addresses, or - for standard input");
    auto* addressOption = app.add_option("-a,--address", forcedAddresses,
                                         "Take this as an address, even where a file has its name")
                              ->allow_extra_args(false);
    auto* fileOption = app.add_option("-F,--file", files, "Read addresses from this file, one a line")
                           ->allow_extra_args(false);
    app.add_option("-d,--data", data, "The database file (default: see above)");
    auto* data6Option = app.add_option("--data6", data6,
                                       "The IPv6 database file (default: data6.dat beside the database; "
                                       "without it, IPv6 addresses answer UNKOWN)");
    auto* formatOption =
        app.add_option(
               "-f,--format", formatName,
               "tsv: input and answer; csv (RFC 4180) and json (one object a line) add the matching range's "
               "first and last address, codes and name, and the status: country, local, not-found or "
               "invalid")
            ->check(CLI::IsMember({"tsv", "csv", "json"}, CLI::ignore_case))
            ->capture_default_str();
    auto* lfFlag = app.add_flag("--lf", lf, "End CSV lines with LF instead of CR LF");
    auto* summaryFlag = app.add_flag("-s,--summary", summary,
                                     "Print each answer once, with how often it came, most frequent first");
    app.add_flag(
           "-i,--info", info,
           "Print, for each database file, its records and whether it is as the converter wrote it; then "
           "the file's header and the load time, and stop")
        ->excludes(summaryFlag)
        ->excludes(inputOption)
        ->excludes(addressOption)
        ->excludes(fileOption)
        ->excludes(formatOption)
        ->excludes(lfFlag);
    app.add_flag(
        "--no-cache", noCache,
        "Neither use nor write the compiled index in $XDG_CACHE_HOME/terravox-locator (~/.cache/...), "
        "which later runs answer from without reading the text while the database files are unchanged");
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
    const std::vector<std::string> arguments = ShieldBrackets(argc, argv);
    std::vector<const char*> shielded;
    for (const std::string& argument : arguments) {
        shielded.push_back(argument.c_str());
    }
    if (const std::optional<int> parsed =
            ParseCommandLine(app, static_cast<int>(shielded.size()), shielded.data(), out, err)) {
        return finish(*parsed);
    }
    Unshield(data);
    Unshield(data6);
    output.format = formatName == "csv" ? Format::Csv : formatName == "json" ? Format::Json : Format::Tsv;
    if (lf) {
        output.csvLineEnd = "\n";
    }

    auto status = LookupStatus::AllFound;
    try {
        // The database: the one named, or the first that exists of the usual
        // places. The loader's own messages are kept off standard output,
        // which carries the answers, and go into this command's message.
        if (data.empty()) {
            const std::vector<DataPlace> places = DataPlaces();
            const auto found = std::find_if(places.begin(), places.end(), [](const DataPlace& place) {
                return std::filesystem::exists(place.path);
            });
            if (found == places.end()) {
                err << kName << ": no country database found; looked for";
                for (const DataPlace& place : places) {
                    err << (&place == &places.front() ? " " : ", ") << place.path << " (" << place.label
                        << ')';
                }
                err << ". Make one with terravox-make-data, or name one with --data.\n";
                return finish(static_cast<int>(LookupStatus::DatabaseError));
            }
            data = found->path;
        }
        // The IPv6 database: one named on the command line must load; the
        // default one beside data.dat may be missing.
        const bool data6Named = data6Option->count() > 0;
        if (!data6Named) {
            data6 = (std::filesystem::path(data).parent_path() / "data6.dat").string();
        }
        const bool data6Exists = data6Named || std::filesystem::exists(data6);
        // The compiled image, where there is a usable one for these files.
        const FileIdentity identity = IdentityOf(data.c_str());
        const FileIdentity identity6 = data6Exists ? IdentityOf(data6.c_str()) : FileIdentity{};
        const std::string imagePath = noCache ? std::string() : ImagePath(data, data6);
        std::string imageState = noCache ? "not used (--no-cache)" : "none (no cache folder)";
        std::unique_ptr<ImageReader> image;
        if (!imagePath.empty() && (identity6.present != 0 || !data6Named)) {
            std::string why;
            image = ImageReader::Open(imagePath, identity, identity6, &why);
            imageState = imagePath + (image ? " (used)" : " (not used: " + why + ")");
        }

        TextDatabases text;
        auto loadText = [&] {
            if (!LoadText(data, data6, data6Named, data6Exists, &text, err)) {
                throw StopRun{LookupStatus::DatabaseError};
            }
        };
        if (info) {
            loadText();
            const std::string dataText = ReadWholeFile(data);
            WriteInfo(out, data, dataText, static_cast<std::size_t>(text.records), text.loadMilliseconds);
            if (data6Exists && text.data6Error.empty()) {
                WriteInfo(out, data6, ReadWholeFile(data6), text.database6.ranges.size(), -1, "IPv6 ");
            } else {
                out << "IPv6 database: none (" << data6
                    << (data6Exists ? " did not load)\n" : " not found)\n");
            }
            out << "compiled index: " << (image ? imagePath + " (usable)" : imageState) << '\n';
            for (const std::string_view line : HeaderLines(dataText)) {
                out << line << '\n';
            }
            return finish(static_cast<int>(status));
        }
        if (!image) {
            loadText();
        }
        // Answers come from the image while it holds; a block of it that
        // turns out damaged hands over to the text for the rest of the run.
        auto find = [&](std::uint32_t address) -> const CountryRange* {
            if (image) {
                if (const std::optional<const CountryRange*> range = image->Find(address)) {
                    return *range;
                }
                image.reset();
                loadText();
            }
            return text.index->Find(address);
        };
        auto find6 = [&](Address6 address) -> const Range6* {
            if (image) {
                if (const std::optional<const Range6*> range = image->Find6(address)) {
                    return *range;
                }
                image.reset();
                loadText();
            }
            return text.index6->Find(address);
        };
        AnswerCounts counts;
        AnswerWriter writer(out, output);
        if (output.format == Format::Csv && !summary) {
            out << "input,answer,first,last,code2,code3,name,status" << output.csvLineEnd;
        }
        // `input` is followed by a zero byte.
        auto answer = [&](std::string_view input) {
            const Answer result = AnswerAnyAddress(input.data(), find, find6);
            if (!result.Found()) {
                status = LookupStatus::SomeNotFound;
            }
            if (summary) {
                counts.Count(AnswerText(input, result));
            } else {
                writer.Write(input, result);
            }
        };
        auto answerLines = [&](std::istream& lines) {
            ForEachLine(lines, answer, [&] { return bool(out); });
        };
        // A file of addresses; false, after saying why, when it cannot be read.
        auto answerFile = [&](const std::string& path) {
            if (path == "-") {
                answerLines(in);
                return true;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                err << kName << ": cannot read " << path << ": " << std::strerror(errno) << '\n';
                return false;
            }
            FdInputBuffer buffer(fd);
            std::istream lines(&buffer);
            answerLines(lines);
            ::close(fd);
            if (lines.bad()) {
                err << kName << ": cannot read " << path << ": " << StreamError<FdInputBuffer>(lines) << '\n';
                return false;
            }
            return true;
        };

        // The inputs in the order they were given.
        std::map<const CLI::Option*, std::size_t> taken;
        bool anyInput = false;
        for (const CLI::Option* option : app.parse_order()) {
            if (option != inputOption && option != addressOption && option != fileOption) {
                continue;
            }
            std::string value = option->results().at(taken[option]++);
            Unshield(value);
            anyInput = true;
            const bool isFile =
                option == fileOption ||
                (option == inputOption &&
                 (value == "-" || (std::filesystem::exists(value) && !std::filesystem::is_directory(value))));
            if (!isFile) {
                answer(value);
            } else if (!answerFile(value)) {
                writer.Flush();
                out.flush();
                return static_cast<int>(LookupStatus::IoError);
            }
            if (!out) {
                break;
            }
        }
        if (!anyInput) {
            answerLines(in);
        }
        writer.Flush();
        if (summary) {
            WriteSummary(out, output, counts);
        }
        // The image for the next run, when this one had to read the text.
        // One that cannot be written (no cache folder, a full disk) only
        // means the next run reads the text too.
        if (text.index && !imagePath.empty() && IdentityOf(data.c_str()) == identity &&
            (data6Exists ? IdentityOf(data6.c_str()) : FileIdentity{}) == identity6) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(imagePath).parent_path(), ignored);
            std::string error;
            WriteImage(imagePath, *text.index, *text.index6, identity, identity6, &error);
        }
    } catch (const StopRun& stop) {
        return finish(static_cast<int>(stop.status));
    } catch (const std::bad_alloc&) {
        err << kName << ": out of memory\n";
        return static_cast<int>(LookupStatus::DatabaseError);
    }
    return finish(static_cast<int>(status));
}
