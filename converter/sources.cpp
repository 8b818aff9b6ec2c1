#include "sources.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "kind_names.h"
#include "text_conversion.h"
#include "text_file.h"

namespace {

constexpr const char* kExpectedSources =
    "expected Tor's geoip lines (first,last,CC), DB-IP's IP to Country Lite CSV (first,last,CC with "
    "addresses), "
    "IP2Location's LITE DB1 CSV (\"from\",\"to\",\"CC\",\"name\") or a GeoLite2 Country Blocks CSV (a header "
    "row "
    "network,geoname_id,...); --from names the kind";

constexpr std::array<SourceKindInfo, 6> kKinds = {{
    {SourceKind::Tor, "tor", "Tor's geoip files", nullptr},
    {SourceKind::DbIp, "dbip", "DB-IP IP to Country Lite",
     "CC BY 4.0; IP geolocation by DB-IP, https://db-ip.com"},
    {SourceKind::Ip2Location, "ip2location", "IP2Location LITE DB1",
     "CC BY-SA 4.0; IP2Location LITE data, https://lite.ip2location.com"},
    {SourceKind::GeoLite2, "geolite2", "GeoLite2 Country CSV",
     "GeoLite2 End User License Agreement; GeoLite2 data created by MaxMind, https://www.maxmind.com"},
    {SourceKind::Location, "location", "IPFire's location database", nullptr},
    {SourceKind::MaxMindDb, "mmdb", "a MaxMind DB file", nullptr},
}};

bool IsCodeCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsCode(std::string_view code)
{
    return code.size() == 2 && IsCodeCharacter(code[0]) && IsCodeCharacter(code[1]);
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseNumber(std::string_view text, std::uint32_t* value)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

bool ParseDotted(std::string_view text, std::uint32_t* address)
{
    if (text.empty() || text.size() > 15) {
        return false;
    }
    char buffer[16] = {};
    std::copy(text.begin(), text.end(), buffer);
    in_addr parsed{};
    if (::inet_pton(AF_INET, buffer, &parsed) != 1) {
        return false;
    }
    *address = ntohl(parsed.s_addr);
    return true;
}

bool ParseDecimal64(std::string_view text, std::uint64_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return AllDigits(text) && error == std::errc() && end == text.data() + text.size();
}

// The lines of a text: LF or CR LF ends a line; a UTF-8 byte order mark
// before the first is dropped.
class Lines {
public:
    explicit Lines(std::string_view text) : lines_(text.substr(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0))
    {
    }
    bool Next(std::string_view* line)
    {
        if (!lines_.Next(line)) {
            return false;
        }
        if (!line->empty() && line->back() == '\r') {
            line->remove_suffix(1);  // a last line without LF, too
        }
        return true;
    }
    std::size_t Number() const { return lines_.Number(); }

private:
    TextLines lines_;
};

// The fields of a CSV line (RFC 4180: a field in double quotes may hold
// commas, and "" for a quote). False when a quote is left open or a closing
// quote is followed by anything but a comma.
bool SplitCsv(std::string_view line, std::vector<std::string>* fields)
{
    fields->clear();
    std::size_t at = 0;
    for (;;) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at == line.size()) {
                    return false;
                }
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line[at];
            }
            if (at < line.size() && line[at] != ',') {
                return false;
            }
        } else {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            field.assign(line.substr(at, comma - at));
            if (field.find('"') != std::string::npos) {
                return false;
            }
            at = comma;
        }
        fields->push_back(std::move(field));
        if (at == line.size()) {
            return true;
        }
        ++at;  // the comma
    }
}

// The value of a source's own "#   Key: value" comment line, if `line` is
// one: any '#' and spaces before the key, any spaces after the colon.
std::string SourceHeaderValue(std::string_view line, std::string_view key)
{
    line.remove_prefix(std::min(line.find_first_not_of("# "), line.size()));
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") {
        return {};
    }
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return std::string(line);
}

// Collects a source's ranges and its bad lines.
class Reader {
public:
    explicit Reader(SourceRanges* result) : result_(*result) {}

    void Error(std::size_t line, const std::string& problem, std::string_view text)
    {
        const std::string excerpt = Excerpt(text);
        std::string& message = result_.errors.emplace_back();
        message.reserve(32 + problem.size() + excerpt.size());
        message.append("line ").append(std::to_string(line)).append(": ").append(problem).append(": \"");
        message.append(excerpt).append("\"");
    }

    // A range of either family; an empty code is a range of no country.
    void Add4(std::uint32_t first, std::uint32_t last, const std::string& code, const std::string& name,
              std::size_t line)
    {
        Add(result_.ipv4, result_.noCountry4, {first, last, code, name, line});
    }
    void Add6(Address6 first, Address6 last, const std::string& code, const std::string& name,
              std::size_t line)
    {
        Add(result_.ipv6, result_.noCountry6, {first, last, code, name, line});
    }
    // An IPv6 range, the part of it in the IPv4-mapped block as IPv4.
    void AddSplit(Address6 first, Address6 last, const std::string& code, const std::string& name,
                  std::size_t line)
    {
        if (first < kFirstMapped) {
            Add6(first, std::min(last, Previous(kFirstMapped)), code, name, line);
        }
        if (!(last < kFirstMapped) && !(kLastMapped < first)) {
            const Address6 from = std::max(first, kFirstMapped);
            const Address6 to = std::min(last, kLastMapped);
            Add4(static_cast<std::uint32_t>(from.low), static_cast<std::uint32_t>(to.low), code, name, line);
        }
        if (kLastMapped < last) {
            Add6(std::max(first, Next(kLastMapped)), last, code, name, line);
        }
    }

private:
    template <class Address>
    static void Add(std::vector<SourceRange<Address>>& ranges, std::size_t& noCountry,
                    SourceRange<Address> range)
    {
        if (range.code.empty()) {
            ++noCountry;
        } else {
            ranges.push_back(std::move(range));
        }
    }

    SourceRanges& result_;
};

// Calls `each(fields, line)` for every line of `lines` that is not empty and
// splits into `width` CSV fields; every other line is an error that says it
// `expected` something else.
template <class Each>
void ForEachRow(Lines& lines, Reader& reader, std::size_t width, const std::string& expected,
                const Each& each)
{
    std::vector<std::string> fields;
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty()) {
            continue;
        }
        if (!SplitCsv(line, &fields) || fields.size() != width) {
            reader.Error(lines.Number(), expected, line);
            continue;
        }
        each(fields, line);
    }
}

// One comment line of the header of Tor's file: kept, and its date and
// licence taken.
void ReadTorComment(std::string_view line, SourceRanges* result)
{
    std::string_view comment = line.substr(std::min(line.find_first_not_of('#'), line.size()));
    if (!comment.empty() && comment.front() == ' ') {
        comment.remove_prefix(1);
    }
    result->header += comment;
    result->header += '\n';
    if (const std::string date = SourceHeaderValue(line, "Generated"); !date.empty()) {
        result->date = date;
    }
    if (const std::string licence = SourceHeaderValue(line, "License"); !licence.empty()) {
        result->licence = licence;
    }
}

void ReadTor(std::string_view text, Family family, SourceRanges* result)
{
    Reader reader(result);
    Lines lines(text);
    bool inLeadingComments = true;
    for (std::string_view line; lines.Next(&line);) {
        if (line.empty() || line.front() == '#') {
            if (inLeadingComments && !line.empty()) {
                ReadTorComment(line, result);
            }
            continue;
        }
        inLeadingComments = false;

        const std::size_t comma1 = line.find(',');
        const std::size_t comma2 = comma1 == std::string_view::npos ? comma1 : line.find(',', comma1 + 1);
        const std::string_view code =
            comma2 == std::string_view::npos ? std::string_view() : line.substr(comma2 + 1);
        if (comma2 == std::string_view::npos || code.find(',') != std::string_view::npos) {
            reader.Error(lines.Number(), "expected first,last,CC", line);
            continue;
        }
        const std::string_view first = line.substr(0, comma1);
        const std::string_view last = line.substr(comma1 + 1, comma2 - comma1 - 1);
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        Address6 low6{};
        Address6 high6{};
        const bool parsed = family == Family::IPv4
                                ? ParseNumber(first, &low) && ParseNumber(last, &high)
                                : ParseAddressField6(first, &low6) && ParseAddressField6(last, &high6);
        if (!parsed) {
            reader.Error(lines.Number(),
                         family == Family::IPv4 ? "the addresses must be decimal numbers from 0 to 4294967295"
                                                : "the addresses must be IPv6 addresses",
                         line);
        } else if (family == Family::IPv4 ? high < low : high6 < low6) {
            reader.Error(lines.Number(), "the first address is above the last", line);
        } else if (code != "??" && !IsCode(code)) {
            reader.Error(lines.Number(), "the country code must be two capital letters or \"??\"", line);
        } else {
            // "??" and "ZZ" (in the IPv6 file) both stand for no country.
            const std::string country = code == "??" || code == "ZZ" ? std::string() : std::string(code);
            if (family == Family::IPv4) {
                reader.Add4(low, high, country, {}, lines.Number());
            } else {
                reader.Add6(low6, high6, country, {}, lines.Number());
            }
        }
    }
}

void ReadDbIp(std::string_view text, SourceRanges* result)
{
    Reader reader(result);
    Lines lines(text);
    ForEachRow(
        lines, reader, 3, "expected first,last,CC",
        [&](const std::vector<std::string>& fields, std::string_view line) {
            const std::string& code = fields[2];
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            Address6 low6{};
            Address6 high6{};
            const bool ipv4 = ParseDotted(fields[0], &low) && ParseDotted(fields[1], &high);
            const bool ipv6 = !ipv4 && fields[0].find(':') != std::string::npos &&
                              fields[1].find(':') != std::string::npos &&
                              ParseAddressField6(fields[0], &low6) && ParseAddressField6(fields[1], &high6);
            if (!ipv4 && !ipv6) {
                reader.Error(lines.Number(), "the addresses must be two IPv4 or two IPv6 addresses", line);
            } else if (ipv4 ? high < low : high6 < low6) {
                reader.Error(lines.Number(), "the first address is above the last", line);
            } else if (!IsCode(code)) {
                reader.Error(lines.Number(), "the country code must be two capital letters (ZZ for none)",
                             line);
            } else if (ipv4) {
                reader.Add4(low, high, code == "ZZ" ? std::string() : code, {}, lines.Number());
            } else {
                reader.AddSplit(low6, high6, code == "ZZ" ? std::string() : code, {}, lines.Number());
            }
        });
}

void ReadIp2Location(std::string_view text, SourceRanges* result)
{
    Reader reader(result);
    Lines lines(text);
    std::optional<bool> ipv6File;  // told by the first line: the IPv6 file's first range ends past 32 bits
    const std::string expected = "expected \"from\",\"to\",\"CC\",\"name\"";
    ForEachRow(lines, reader, 4, expected,
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   Address6 low{};
                   Address6 high{};
                   if (!ParseDecimal128(fields[0], &low) || !ParseDecimal128(fields[1], &high)) {
                       reader.Error(lines.Number(), "the addresses must be decimal numbers", line);
                       return;
                   }
                   if (!ipv6File) {
                       ipv6File = high.high != 0 || high.low > 0xFFFFFFFFu;
                   }
                   const std::string& code = fields[2];
                   if (!*ipv6File && (high.high != 0 || high.low > 0xFFFFFFFFu)) {
                       reader.Error(lines.Number(),
                                    "the addresses must be decimal numbers from 0 to 4294967295", line);
                   } else if (high < low) {
                       reader.Error(lines.Number(), "the first address is above the last", line);
                   } else if (code != "-" && !IsCode(code)) {
                       reader.Error(lines.Number(),
                                    "the country code must be two capital letters (- for none)", line);
                   } else {
                       const std::string known = code == "-" ? std::string() : code;
                       const std::string name = fields[3] == "-" ? std::string() : fields[3];
                       if (*ipv6File) {
                           reader.AddSplit(low, high, known, name, lines.Number());
                       } else {
                           reader.Add4(static_cast<std::uint32_t>(low.low),
                                       static_cast<std::uint32_t>(high.low), known, name, lines.Number());
                       }
                   }
               });
}

// A CSV file's header row: where each named column is.
struct HeaderRow {
    std::unordered_map<std::string, std::size_t> columns;
    std::size_t width = 0;
};

// Reads the first line that is not empty as a header row naming at least
// `required`; nothing, with what is wrong in `problem` (its line left in
// `line`), when it does not.
std::optional<HeaderRow> ReadHeaderRow(Lines& lines, const std::vector<const char*>& required,
                                       const char* shape, std::string_view* line, std::string* problem)
{
    while (lines.Next(line) && line->empty()) {
    }
    std::vector<std::string> fields;
    HeaderRow header;
    std::string missing = "its fields";
    if (SplitCsv(*line, &fields)) {
        for (std::size_t at = 0; at < fields.size(); ++at) {
            header.columns.emplace(fields[at], at);
        }
        const auto absent = std::find_if(required.begin(), required.end(),
                                         [&](const char* name) { return header.columns.count(name) == 0; });
        if (absent == required.end()) {
            header.width = fields.size();
            return header;
        }
        missing = *absent;
    }
    *problem = std::string("expected the header row ") + shape + "; it lacks " + missing;
    return std::nullopt;
}

// A network in CIDR form, "1.0.0.0/24" or "2001:db8::/32", as its first and
// last address; IPv4 in `first4`/`last4` with *ipv4 set.
bool ParseNetwork(std::string_view text, bool* ipv4, std::uint32_t* first4, std::uint32_t* last4,
                  Address6* first6, Address6* last6, std::string* problem)
{
    const std::size_t slash = text.find('/');
    std::uint32_t length = 0;
    *problem = "the network must be an address and a prefix length, as 1.0.0.0/24";
    if (slash == std::string_view::npos || !AllDigits(text.substr(slash + 1)) ||
        !ParseNumber(text.substr(slash + 1), &length)) {
        return false;
    }
    const std::string_view address = text.substr(0, slash);
    if (ParseDotted(address, first4)) {
        *ipv4 = true;
        if (length > 32) {
            *problem = "an IPv4 prefix length is at most 32";
            return false;
        }
        const std::uint32_t host = length == 32 ? 0 : 0xFFFFFFFFu >> length;
        if ((*first4 & host) != 0) {
            *problem = "the network has address bits set past its prefix length";
            return false;
        }
        *last4 = *first4 | host;
        return true;
    }
    if (!ParseAddressField6(address, first6)) {
        return false;
    }
    *ipv4 = false;
    if (length > 128) {
        *problem = "an IPv6 prefix length is at most 128";
        return false;
    }
    const std::uint64_t hostHigh = length >= 64 ? 0 : ~0ull >> length;
    const std::uint64_t hostLow = length >= 128 ? 0 : length <= 64 ? ~0ull : ~0ull >> (length - 64);
    if ((first6->high & hostHigh) != 0 || (first6->low & hostLow) != 0) {
        *problem = "the network has address bits set past its prefix length";
        return false;
    }
    *last6 = {first6->high | hostHigh, first6->low | hostLow};
    return true;
}

using Columns = std::unordered_map<std::string, std::size_t>;

// The country of a GeoLite2 network: of its geoname_id, else of its
// registered country's; empty for neither. A problem when an id is bad.
std::string GeoLite2Country(const std::vector<std::string>& fields, const Columns& columns,
                            const GeoNames& names, std::string* code, std::string* name)
{
    for (const char* column : {"geoname_id", "registered_country_geoname_id"}) {
        const std::string& id = fields[columns.at(column)];
        std::uint64_t number = 0;
        if (id.empty() || !code->empty()) {
            continue;
        }
        if (!ParseDecimal64(id, &number)) {
            return std::string("the ") + column + " must be a number";
        }
        const auto place = names.byId.find(number);
        if (place == names.byId.end()) {
            return "the geoname_id " + id + " is not in the locations file";
        }
        *code = place->second.code;
        *name = place->second.name;
    }
    return {};
}

// The flags of networks that have no country of their own, as the special
// codes of the other sources. A problem when a flag is neither 0 nor 1.
std::string GeoLite2Flags(const std::vector<std::string>& fields, const Columns& columns, std::string* code,
                          std::string* name)
{
    struct Flag {
        const char* column;
        const char* code;
    };
    constexpr Flag kFlags[] = {
        {"is_anonymous_proxy", "A1"}, {"is_satellite_provider", "A2"}, {"is_anycast", "A3"}};
    for (const Flag& flag : kFlags) {
        const auto column = columns.find(flag.column);
        if (column == columns.end()) {
            continue;
        }
        const std::string& value = fields[column->second];
        if (value != "" && value != "0" && value != "1") {
            return std::string("the ") + flag.column + " flag must be 0 or 1";
        }
        if (value == "1") {
            *code = flag.code;
            name->clear();
        }
    }
    return {};
}

void ReadGeoLite2(std::string_view text, const GeoNames& names, SourceRanges* result)
{
    Reader reader(result);
    Lines lines(text);
    std::string_view line;
    std::string problem;
    std::optional<HeaderRow> header =
        ReadHeaderRow(lines, {"network", "geoname_id", "registered_country_geoname_id"},
                      "network,geoname_id,registered_country_geoname_id,...", &line, &problem);
    if (!header) {
        reader.Error(lines.Number(), problem, line);
        return;
    }
    const Columns& columns = header->columns;
    const std::string expected =
        "expected " + std::to_string(header->width) + " fields, as the header row names";
    ForEachRow(lines, reader, header->width, expected,
               [&](const std::vector<std::string>& fields, std::string_view line) {
                   bool ipv4 = false;
                   std::uint32_t first4 = 0;
                   std::uint32_t last4 = 0;
                   Address6 first6{};
                   Address6 last6{};
                   std::string code;
                   std::string name;
                   std::string problem;
                   if (!ParseNetwork(fields[columns.at("network")], &ipv4, &first4, &last4, &first6, &last6,
                                     &problem) ||
                       !(problem = GeoLite2Country(fields, columns, names, &code, &name)).empty() ||
                       !(problem = GeoLite2Flags(fields, columns, &code, &name)).empty()) {
                       reader.Error(lines.Number(), problem, line);
                   } else if (ipv4) {
                       reader.Add4(first4, last4, code, name, lines.Number());
                   } else {
                       reader.AddSplit(first6, last6, code, name, lines.Number());
                   }
               });
}

}  // namespace

const SourceKindInfo& InfoOf(SourceKind kind)
{
    return *std::find_if(kKinds.begin(), kKinds.end(),
                         [kind](const SourceKindInfo& info) { return info.kind == kind; });
}

std::optional<SourceKind> SourceKindNamed(std::string_view name) { return KindNamed(kKinds, name); }

std::vector<std::string> SourceKindNameList() { return KindNameList(kKinds); }

std::string SourceKindNames() { return KindNames(kKinds); }

Result<SourceKind> RecogniseSource(std::string_view text)
{
    Lines lines(text);
    bool comments = false;
    std::string_view line;
    for (;;) {
        if (!lines.Next(&line)) {
            return Failure{kNoData};
        }
        if (!line.empty() && line.front() == '#') {
            comments = true;
        } else if (!line.empty()) {
            break;
        }
    }
    if (line.rfind("network,", 0) == 0) {
        return SourceKind::GeoLite2;
    }
    if (line.rfind("geoname_id,", 0) == 0) {
        return Failure{
            "it is a GeoLite2 locations file; give it as --locations and a Blocks file as --ranges"};
    }
    std::vector<std::string> fields;
    if (SplitCsv(line, &fields)) {
        if (fields.size() == 4 && line.front() == '"' && AllDigits(fields[0]) && AllDigits(fields[1])) {
            return SourceKind::Ip2Location;
        }
        if (fields.size() == 3 && AllDigits(fields[0])) {
            return SourceKind::Tor;
        }
        if (fields.size() == 3 && fields[0].find('.') != std::string::npos) {
            return SourceKind::DbIp;
        }
        if (fields.size() == 3 && fields[0].find(':') != std::string::npos) {
            return comments ? SourceKind::Tor : SourceKind::DbIp;  // Tor's files start with a header
        }
    }
    return Failure{"its first line of data is \"" + Excerpt(line) + "\""};
}

Result<SourceKind> RecogniseSources(const std::vector<SourceText>& files)
{
    std::optional<SourceKind> kind;
    std::string first;  // the file the kind was recognised in
    for (const SourceText& file : files) {
        const Result<SourceKind> found = RecogniseSource(file.text);
        if (!kind && !found && found.Message() == kNoData) {
            return Failure{file.path + " holds no range of a known country (" + found.Message() +
                           "); nothing was written"};
        }
        if (!kind && !found) {
            return Failure{file.path + ": not a source this converter reads: " + found.Message() + "; " +
                           kExpectedSources};
        }
        if (!found) {
            continue;  // a later file that fits no kind is read as the first file's kind
        }
        const bool torShape = kind == SourceKind::Tor && *found == SourceKind::DbIp;
        if (!kind) {
            kind = *found;
            first = file.path;
        } else if (*found != kind && !torShape) {
            return Failure{file.path + " is " + InfoOf(*found).title + ", but " + first + " is " +
                           InfoOf(*kind).title};
        }
    }
    return *kind;
}

GeoNames ReadGeoNames(std::string_view text)
{
    GeoNames names;
    Lines lines(text);
    std::string_view line;
    auto error = [&](const std::string& problem) {
        names.errors.push_back("line " + std::to_string(lines.Number()) + ": " + problem + ": \"" +
                               Excerpt(line) + "\"");
    };
    std::string problem;
    std::optional<HeaderRow> header =
        ReadHeaderRow(lines, {"geoname_id", "country_iso_code", "country_name"},
                      "geoname_id,...,country_iso_code,country_name,...", &line, &problem);
    if (!header && line.empty()) {
        names.errors.push_back("it holds no line: expected the header row geoname_id,...");
        return names;
    }
    if (!header) {
        error(problem);
        return names;
    }
    auto& columns = header->columns;
    const std::size_t width = header->width;
    std::vector<std::string> fields;
    for (; lines.Next(&line);) {
        if (line.empty()) {
            continue;
        }
        std::uint64_t id = 0;
        if (!SplitCsv(line, &fields) || fields.size() != width) {
            error("expected " + std::to_string(width) + " fields, as the header row names");
        } else if (!ParseDecimal64(fields[columns["geoname_id"]], &id)) {
            error("the geoname_id must be a number");
        } else if (const std::string& code = fields[columns["country_iso_code"]];
                   !code.empty() && !IsCode(code)) {
            error("the country_iso_code must be two capital letters");
        } else if (!names.byId.emplace(id, GeoNames::Place{code, fields[columns["country_name"]]}).second) {
            error("the geoname_id is given twice");
        }
    }
    return names;
}

SourceRanges ReadSource(SourceKind kind, std::string_view text, Family torFamily, const GeoNames* names)
{
    SourceRanges result;
    switch (kind) {
        case SourceKind::Tor:
            ReadTor(text, torFamily, &result);
            break;
        case SourceKind::DbIp:
            ReadDbIp(text, &result);
            break;
        case SourceKind::Ip2Location:
            ReadIp2Location(text, &result);
            break;
        case SourceKind::GeoLite2: {
            const GeoNames none;
            ReadGeoLite2(text, names != nullptr ? *names : none, &result);
            break;
        }
        case SourceKind::Location:
        case SourceKind::MaxMindDb:
            result.errors.push_back("a binary database is read through its library, not as text");
            break;
    }
    return result;
}

bool ParseDecimal128(std::string_view text, Address6* address)
{
    if (!AllDigits(text) || text.size() > 39) {
        return false;
    }
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (const char c : text) {
        // (high, low) * 10 + digit, in 32-bit pieces so no product overflows.
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        std::uint64_t pieces[4] = {low & 0xFFFFFFFFu, low >> 32, high & 0xFFFFFFFFu, high >> 32};
        for (std::uint64_t& piece : pieces) {
            const std::uint64_t value = piece * 10 + carry;
            piece = value & 0xFFFFFFFFu;
            carry = value >> 32;
        }
        if (carry != 0) {
            return false;  // past 128 bits
        }
        low = pieces[0] | pieces[1] << 32;
        high = pieces[2] | pieces[3] << 32;
    }
    *address = {high, low};
    return true;
}
