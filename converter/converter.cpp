/*
 * Turns country ranges read from a source into the sealed text of a range database, and handles
 * the files involved. MakeCountryTable builds the code-to-country table from ISO JSON;
 * WriteDatabase passes ranges and table to Write, which has Resolve cut the ranges into disjoint
 * pieces, prints a line for each and puts a comment header above them. Both the lines and the
 * finished text are read back before they are returned. Problems with ranges are collected in
 * Conversion, while file and JSON failures are thrown. OutputLock must be taken before
 * WriteFileAtomically starts, because taking it deletes temporary files of the kind that function
 * makes.
 */
#include "converter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "database6.h"
#include "format.h"
#include "integrity.h"
#include "range_index.h"
#include "segments.h"

namespace {

// The characters mkstemp puts in place of XXXXXX.
constexpr const char* kTemporaryCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Codes the source uses that ISO 3166-1 does not assign. Their three-letter
// codes are "X" and the two letters, from the range ISO 3166 leaves to users,
// so none can be taken for a country's.
struct SpecialCode {
    const char* code2;
    const char* name;
};
// MakeCountryTable adds these after both ISO lists and skips a code that is already present, so an
// ISO entry wins over this list.
constexpr SpecialCode kRegions[] = {
    {"EU", "European Union"},  {"AP", "Asia/Pacific Region"},
    {"A1", "Anonymous Proxy"}, {"A2", "Satellite Provider"},
    {"A3", "Anycast"},         {"O1", "Other Country"},
    {"XK", "Kosovo"},
};

// Makes a name fit to be the last field of a "first;last;CC;CCC;Name" line, and adds a note for
// each kind of change. Replacement goes byte for byte, so the length stays the same until the cut.
std::string Mended(std::string name, const std::string& code, std::vector<std::string>& notes)
{
    // Kept so that the note can show the name before and after; the loop below overwrites `name`
    // in place.
    std::string original = name;
    bool changed = false;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';') {
            c = ',';
            changed = true;
        } else if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
            changed = true;
        }
    }
    if (changed) {
        notes.push_back(code + ": the name \"" + original +
                        "\" holds ';' or a control character; written as \"" + name + "\"");
    }
    if (name.size() > kNameCapacity) {
        std::size_t cut = kNameCapacity;
        // name[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx),
        // its character began earlier, so the cut moves back to that character's lead byte. With
        // "é" (C3 A9) and A9 at the limit, the cut moves to C3 and both bytes go.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;  // never split a UTF-8 character
        }
        name.resize(cut);
        notes.push_back(code + ": the name is longer than " + std::to_string(kNameCapacity) +
                        " bytes; cut to \"" + name + "\"");
    }
    return name;
}

// Rethrows a parser error as std::runtime_error with `what` in front, so that a caller handles one
// exception type and the message tells which table was bad.
nlohmann::json ParseJson(std::string_view text, const char* what)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string(what) + ": " + error.what());
    }
}

// A missing key and a value that is not a string both give an empty string, so callers test for
// empty rather than catch a type error.
std::string Text(const nlohmann::json& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether `record` reads back through the database's own loader as exactly
// this range and country.
bool ReadsBack(const std::string& record, std::uint32_t first, std::uint32_t last, const Country& country)
{
    LineFields fields;
    ConvertLine(record, &fields);
    return fields.low == first && fields.high == last && country.code2 == fields.code2 &&
           country.code3 == fields.code3 && country.name == fields.name;
}

bool ReadsBack(const std::string& record, Address6 first, Address6 last, const Country& country)
{
    const std::optional<Range6> range = ParseRangeLine6(record);
    // An empty optional, meaning the loader took no range from the line, counts as a mismatch.
    return range && range->first == first && range->last == last && country.code2 == range->code2 &&
           country.code3 == range->code3 && country.name == range->name;
}

std::string AddressText(std::uint32_t address) { return std::to_string(address); }

std::string AddressText(Address6 address) { return FormatAddress6(address); }

// Address 0 would wrap round to 4294967295. Resolve passes the start of a segment that has another
// segment before it, so the address given is above 0.
std::uint32_t Previous(std::uint32_t address) { return address - 1; }

using ::Previous;  // the IPv6 address before, from database6.h

template <class Address>
bool Overlap(const SourceRange<Address>& a, const SourceRange<Address>& b)
{
    // Both ends are inclusive, so sharing one address is enough: 10-20 and 20-30 overlap, while
    // 10-20 and 21-30 merely touch and do not.
    return !(a.last < b.first) && !(b.last < a.first);
}

// `text` fit for one header line: every control byte (LF and CR among them,
// which would end the comment and start a line of data) written as \xHH.
std::string HeaderField(std::string_view text)
{
    std::string field;
    for (const char c : text) {
        // The unsigned value matters: as a signed char, a byte of 0x80 or more would be negative
        // and count as below 0x20. This way UTF-8 text passes through unchanged. A tab (0x09)
        // becomes \x09 from its two half bytes, 0 and 9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            field += "\\x";
            field += kHex[byte >> 4];
            field += kHex[byte & 15];
        } else {
            field += c;
        }
    }
    return field;
}

// A file's path fit for one header line, and read back exactly by
// DatabaseHeaderValue: HeaderField, with the backslash written as \x5c too.
std::string PathField(std::string_view path)
{
    std::string field;
    for (const char c : path) {
        // Without this, a path that really contains the four characters \x41 would be read back as
        // "A". Written as \x5cx41, it decodes to the backslash followed by a plain "x41".
        field += c == '\\' ? std::string("\\x5c") : HeaderField(std::string_view(&c, 1));
    }
    return field;
}

// The pieces the ranges of one family are written as: the earliest range in
// the source that holds an address answers it, and overlapping ranges of one
// country are joined.
template <class Address>
struct Piece {
    Address first;
    Address last;
    // Gives the piece its code, name and the line number used in messages, even after other ranges
    // have joined it.
    const SourceRange<Address>* owner;   // the range it began with
    // The overlap test uses this one, so that a chain can grow: with 10-20, 15-30 and 25-40 of one
    // country, the third overlaps just the second, yet all three become 10-40.
    const SourceRange<Address>* latest;  // the range its last addresses came from
};

// Walks the segments in address order and extends the last piece or begins a new one. Given 10-30
// DE and then 20-40 DE, the second range owns 31-40 and joins the first, which gives one piece
// 10-40 and `merged` 1; were the second FR, the pieces would be 10-30 and 31-40. The pieces point
// into `ranges`, which must outlive them.
template <class Traits, class Address>
std::vector<Piece<Address>> Resolve(const std::vector<SourceRange<Address>>& ranges, Conversion* result)
{
    std::vector<Span<Address, SourceRange<Address>>> spans;
    spans.reserve(ranges.size());
    for (const SourceRange<Address>& range : ranges) {
        spans.push_back({range.first, range.last, &range});
    }
    const SegmentIndex<Address, SourceRange<Address>, Traits> segments(spans);
    const auto& starts = segments.Starts();
    const auto& owners = segments.Owners();
    std::vector<Piece<Address>> pieces;
    std::unordered_set<const SourceRange<Address>*> answering;  // ranges that own an address
    std::unordered_set<const SourceRange<Address>*> joined;     // ranges joined to a piece begun by another
    for (std::size_t at = 0; at < starts.size(); ++at) {
        const SourceRange<Address>* owner = owners[at];
        // A segment without an owner is a gap in the source. It gets no piece, and it also keeps
        // the pieces on either side of it apart.
        if (owner == nullptr) {
            continue;
        }
        answering.insert(owner);
        // A segment reaches to the address before the next start; the last one has no next start
        // and runs to the top of the address space.
        const Address last = at + 1 < starts.size() ? Previous(starts[at + 1]) : Traits::kTop;
        // A piece exists only after some earlier segment, so `at` is at least 1 when owners[at -
        // 1] is read. The order of the two tests matters for that.
        if (!pieces.empty() &&
            owners[at - 1] != nullptr) {  // the piece before ends right before this segment
            Piece<Address>& before = pieces.back();
            // The same range goes on after a segment boundary that lies inside it; it is extended
            // and not counted as joined.
            if (before.latest == owner) {
                before.last = last;
                continue;
            }
            // Equal codes are not enough: ranges that touch without overlapping stay separate
            // lines, as they were in the source. The comparison is between the source's codes,
            // before the country table is consulted.
            if (before.latest->code == owner->code && Overlap(*before.latest, *owner)) {
                joined.insert(owner);
                before.last = last;
                before.latest = owner;
                continue;
            }
        }
        pieces.push_back({starts[at], last, owner, owner});
    }
    // A range that owns no segment answers for no address, so it appears in no piece. Sets are
    // used because one range can own several segments: with 20-30 FR before 10-40 DE, the DE range
    // owns both 10-19 and 31-40 but counts once.
    result->shadowed = ranges.size() - answering.size();
    result->merged = joined.size();
    return pieces;
}

// Builds the lines first and the header afterwards, since the seal is computed from the finished
// lines. Any error leaves `text` empty, so a caller must look at `errors` before using the result.
template <class Traits, class Address>
Conversion Write(const std::vector<SourceRange<Address>>& ranges, std::size_t noCountry,
                 const SourceDescription& source, const CountryTable& table)
{
    constexpr bool kIPv4 = std::is_same_v<Address, std::uint32_t>;
    Conversion result;
    result.unknown = noCountry;
    std::string body;
    // Codes already reported. An unknown code may occur in many pieces, but its warning and the
    // notes about its name are given once, with the line of the first piece that used it.
    std::set<std::string> warned;
    for (const Piece<Address>& piece : Resolve<Traits>(ranges, &result)) {
        const SourceRange<Address>& owner = *piece.owner;
        Country country;
        if (const auto found = table.byCode.find(owner.code); found != table.byCode.end()) {
            country = found->second;
        } else {
            std::vector<std::string> notes;
            const std::string name = owner.name.empty() ? "Unrecognised region " + owner.code
                                                        : Mended(owner.name, owner.code, notes);
            // An unknown code such as Q1 is still written, with XQ1 as its three-letter code and
            // either the source's own name or "Unrecognised region Q1".
            country = {owner.code, "X" + owner.code, name};
            if (warned.insert(owner.code).second) {
                result.warnings.push_back("line " + std::to_string(owner.line) + ": the code " + owner.code +
                                          " is not known; written as \"" + country.name + "\"");
                result.warnings.insert(result.warnings.end(), notes.begin(), notes.end());
            }
        }
        const std::string record = AddressText(piece.first) + ';' + AddressText(piece.last) + ';' +
                                   country.code2 + ';' + country.code3 + ';' + country.name;
        // The line must read back as exactly these fields, or the database would answer wrongly.
        if (!ReadsBack(record, piece.first, piece.last, country)) {
            result.errors.push_back("line " + std::to_string(owner.line) + ": the code " + country.code2 +
                                    " would not read back from the database: \"" + record + "\"");
            // The loop goes on so that every bad piece is reported in one run; the check after the
            // loop then returns without any text.
            continue;
        }
        body += record;
        body += '\n';
        ++result.ranges;
    }
    if (!result.errors.empty()) {
        return result;
    }
    const SourceKindInfo& kind = InfoOf(source.kind);
    result.text = kIPv4 ? "# Terravox Locator country database: first;last;CC;CCC;Name\n"
                        : "# Terravox Locator IPv6 country database: first;last;CC;CCC;Name\n";
    // The "# Key: value" form of these lines is what DatabaseHeaderValue searches for, so a
    // changed key here must also be changed where it is looked up. Paths go through PathField so
    // that they come back exactly.
    result.text += "# Source: " + PathField(source.name) + "\n";
    result.text += std::string("# Source kind: ") + kind.name + " (" + kind.title + ")\n";
    for (const auto& [key, path] :
         {std::pair<const char*, const std::string&>{"Source ranges", source.ranges},
          {"Source ranges6", source.ranges6},
          {"Source locations", source.locations}}) {
        if (!path.empty()) {
            result.text += std::string("# ") + key + ": " + PathField(path) + "\n";
        }
    }
    result.text +=
        "# Source date: " + (source.date.empty() ? std::string("not stated") : HeaderField(source.date)) +
        "\n";
    result.text +=
        "# Licence: " + (source.licence.empty() ? std::string("not stated") : HeaderField(source.licence)) +
        "\n";
    result.text += "# Country names: ISO 3166 (Debian iso-codes)\n";
    result.text +=
        "# Ranges of unknown country are left out. EU, AP and other regions, and withdrawn codes, carry\n";
    result.text += "# three-letter codes starting with X; UK is written as GB.\n";
    result.text +=
        "# Ranges are sorted by first address; where the source's overlapped, the first in it answers.\n";
    // The seal is made from `body`, so the lines must not change after this point.
    result.text += SealLines(body);
    if (!source.header.empty()) {
        result.text += "# The source's own header:\n";
        std::string_view header = source.header;
        while (!header.empty()) {
            const std::size_t lf = header.find('\n');
            // The "| " mark keeps a source's own "Source: x" from being taken for this header's
            // value: it becomes "# | Source: x", which does not start with "# Source: ". The
            // leading '#' keeps it from being read as a range.
            result.text += "# | " + HeaderField(header.substr(0, lf)) + "\n";
            // The last line may have no LF; then the rest is removed at once, which ends the loop.
            header.remove_prefix(lf == std::string_view::npos ? header.size() : lf + 1);
        }
    }
    result.text += body;
    // The whole file must hold exactly the range lines written: nothing in the
    // header may read as a range.
    const IntegrityCheck check = CheckIntegrity(result.text);
    if (check.integrity != Integrity::Intact || check.ranges != result.ranges) {
        result.errors.push_back("the header would not read back as comments only");
        result.text.clear();
    }
    return result;
}

}  // namespace

// The order of the steps sets who wins a code: current ISO 3166-1 entries first, then withdrawn
// codes, then kRegions, each filling only codes that are still free. A missing 3166-1 list is an
// error, while a 3166-3 text that parses but has no list merely adds no withdrawn codes.
CountryTable MakeCountryTable(std::string_view iso3166Part1Json, std::string_view iso3166Part3Json)
{
    CountryTable table;
    const nlohmann::json part1 = ParseJson(iso3166Part1Json, "ISO 3166-1 table");
    const nlohmann::json part3 = ParseJson(iso3166Part3Json, "ISO 3166-3 table");
    if (!part1.contains("3166-1") || !part1["3166-1"].is_array()) {
        throw std::runtime_error("ISO 3166-1 table: no \"3166-1\" list");
    }
    for (const nlohmann::json& entry : part1["3166-1"]) {
        const std::string code2 = Text(entry, "alpha_2");
        const std::string code3 = Text(entry, "alpha_3");
        std::string name = Text(entry, "common_name");
        if (name.empty()) {
            name = Text(entry, "name");
        }
        if (code2.size() != 2 || code3.size() != 3 || name.empty()) {
            throw std::runtime_error("ISO 3166-1 table: an entry lacks alpha_2, alpha_3 or a name");
        }
        table.byCode[code2] = {code2, code3, Mended(name, code2, table.notes)};
    }

    // Withdrawn codes: the country that used the code last.
    std::map<std::string, std::pair<std::string, std::string>> withdrawn;  // code -> (date, name)
    if (part3.contains("3166-3") && part3["3166-3"].is_array()) {
        for (const nlohmann::json& entry : part3["3166-3"]) {
            const std::string code2 = Text(entry, "alpha_2");
            const std::string date = Text(entry, "withdrawal_date");
            const std::string name = Text(entry, "name");
            // Of several entries with one code, the greatest date wins, compared as text, which
            // follows time for dates written year first: "2006" replaces "1993". An entry without
            // a date loses to a dated one, and equal dates keep the first.
            if (code2.size() == 2 && !name.empty() && !table.byCode.count(code2) &&
                (!withdrawn.count(code2) || withdrawn[code2].first < date)) {
                withdrawn[code2] = {date, name};
            }
        }
    }
    for (const auto& [code2, entry] : withdrawn) {
        // The suffix is added before mending so that the length limit covers the whole name.
        table.byCode[code2] = {code2, "X" + code2, Mended(entry.second + " (former)", code2, table.notes)};
    }
    for (const SpecialCode& region : kRegions) {
        if (!table.byCode.count(region.code2)) {
            table.byCode[region.code2] = {region.code2, std::string("X") + region.code2, region.name};
        }
    }
    // An old alias of Great Britain's code that some registries still use.
    if (const auto gb = table.byCode.find("GB"); gb != table.byCode.end() && !table.byCode.count("UK")) {
        // The copied entry keeps GB as its code2, so a range the source marks UK is written with
        // GB and GBR.
        table.byCode["UK"] = gb->second;
    }
    return table;
}

Conversion WriteDatabase(const std::vector<SourceRange<std::uint32_t>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table)
{
    // The traits of the database's own index are used, so the segments here follow the same
    // address rules as the lookup.
    return Write<RangeIndex::Traits>(ranges, noCountry, source, table);
}

Conversion WriteDatabase(const std::vector<SourceRange<Address6>>& ranges, std::size_t noCountry,
                         const SourceDescription& source, const CountryTable& table)
{
    return Write<RangeIndex6::Traits>(ranges, noCountry, source, table);
}

Conversion ConvertRanges(std::string_view source, std::string_view sourceName, const CountryTable& table,
                         Family family)
{
    // The text is read as SourceKind::Tor whatever its name says. Any reading error stops the
    // conversion before a database is built, and the errors are passed on as they are.
    const SourceRanges read = ReadSource(SourceKind::Tor, source, family);
    if (!read.errors.empty()) {
        Conversion failed;
        failed.errors = read.errors;
        return failed;
    }
    SourceDescription description;
    description.name = sourceName;
    description.date = read.date;
    description.licence = read.licence;
    description.header = read.header;
    return family == Family::IPv4 ? WriteDatabase(read.ipv4, read.noCountry4, description, table)
                                  : WriteDatabase(read.ipv6, read.noCountry6, description, table);
}

std::string ReadSourceFile(const std::string& path)
{
    // The file is opened here rather than by zlib so that errno gives the reason for a failure.
    // Once gzdopen succeeds, the descriptor belongs to the gzFile and gzclose closes it; if it
    // fails, it must be closed here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    gzFile file = ::gzdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw std::runtime_error("cannot read " + path + ": out of memory");
    }
    ::gzbuffer(file, 1 << 17);
    std::string text;
    char block[1 << 16];
    for (;;) {
        // Cleared so that a Z_ERRNO failure reports this read's errno and not one left by an
        // earlier call.
        errno = 0;
        const int got = ::gzread(file, block, sizeof block);
        if (got < 0) {
            int code = 0;
            const char* message = ::gzerror(file, &code);
            // Copied into a string before gzclose, which frees the memory zlib's message lives in.
            const std::string reason = code == Z_ERRNO ? std::strerror(errno) : message;
            ::gzclose(file);
            throw std::runtime_error("cannot read " + path + ": " + reason);
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    // A return of 0 does not prove that the file was whole: for a gzip stream that breaks off
    // early, zlib reports the fault through gzerror. Without this check a truncated file would
    // pass as a shorter one.
    int code = 0;
    const char* message = ::gzerror(file, &code);
    const std::string reason = code != Z_OK ? message : "";
    ::gzclose(file);
    if (!reason.empty()) {
        throw std::runtime_error("cannot read " + path + ": " + reason);
    }
    return text;
}

std::string SourceDate(SourceKind kind, const std::string& path, const std::string& stated)
{
    if (!stated.empty()) {
        return stated;
    }
    const std::filesystem::path file(path);
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (kind == SourceKind::DbIp) {
        // dbip-country-lite-2026-06.csv
        const std::string name = file.filename().string();
        const std::string prefix = "dbip-country-lite-";
        // Needs seven characters after the prefix, four digits, '-' and two digits, as in 2026-06.
        // Whatever follows is ignored, so .csv and .csv.gz both match. A name that does not fit
        // falls through to the modification time.
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + 7 &&
            digits(std::string_view(name).substr(prefix.size(), 4)) && name[prefix.size() + 4] == '-' &&
            digits(std::string_view(name).substr(prefix.size() + 5, 2))) {
            return name.substr(prefix.size(), 7) + " (from the file name)";
        }
    }
    if (kind == SourceKind::GeoLite2) {
        // GeoLite2-Country-CSV_20260602/GeoLite2-Country-Blocks-IPv4.csv
        const std::string folder = std::filesystem::absolute(file).parent_path().filename().string();
        const std::size_t underscore = folder.rfind('_');
        // The '_' must be followed by exactly eight characters, all digits: 20260602 is split at 4
        // and 6 into 2026-06-02.
        if (folder.rfind("GeoLite2-Country-CSV_", 0) == 0 && underscore != std::string::npos &&
            folder.size() == underscore + 9 && digits(std::string_view(folder).substr(underscore + 1))) {
            const std::string date = folder.substr(underscore + 1);
            return date.substr(0, 4) + '-' + date.substr(4, 2) + '-' + date.substr(6, 2) +
                   " (from the folder name)";
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // An empty date is what Write shows as "not stated".
        return {};
    }
    // UTC keeps the text the same whatever time zone the converter runs in. With a four-digit year
    // it takes 54 characters and a closing zero, which fits the 64 bytes below.
    std::tm time{};
    ::gmtime_r(&info.st_mtim.tv_sec, &time);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC (the file's modification time)", &time);
    return text;
}

// Searches just the unbroken run of '#' lines at the top, so range lines are not examined, and
// returns the first match. The prefix includes ": ", so the key "Source" does not match "# Source
// kind: ".
std::optional<std::string> DatabaseHeaderValue(std::string_view text, std::string_view key)
{
    while (!text.empty() && text.front() == '#') {
        std::string_view line = text.substr(0, text.find('\n'));
        // The extra 1 skips the LF; the minimum covers a last line that has none.
        text.remove_prefix(std::min(line.size() + 1, text.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string prefix = "# " + std::string(key) + ": ";
        if (line.substr(0, prefix.size()) != prefix) {
            continue;
        }
        std::string value;
        for (std::size_t at = prefix.size(); at < line.size(); ++at) {
            unsigned byte = 0;
            // Decodes \x and two hex digits: \x5c gives a backslash. from_chars must use up both
            // digits, so something like \x5z is copied as it stands. The loop's own step adds the
            // fourth character to the three skipped here.
            if (line[at] == '\\' && at + 3 < line.size() && line[at + 1] == 'x' &&
                std::from_chars(line.data() + at + 2, line.data() + at + 4, byte, 16).ptr ==
                    line.data() + at + 4) {
                value += static_cast<char>(byte);
                at += 3;
            } else {
                value += line[at];
            }
        }
        return value;
    }
    return std::nullopt;
}

void RequireWellKnownCountries(const CountryTable& table)
{
    // Gathers every absent code so that one message can name them all.
    std::string missing;
    for (const char* code : {"US", "GB", "DE", "FR", "CN", "JP", "IN", "BR"}) {
        if (table.byCode.count(code) == 0) {
            missing += missing.empty() ? code : std::string(", ") + code;
        }
    }
    if (!missing.empty()) {
        throw std::runtime_error("ISO 3166-1 table: it lacks well-known countries (" + missing +
                                 "); is it the iso-codes table?");
    }
}

// Follows links one at a time, without needing the final file to exist: a link to a file not yet
// created gives that file's path. A loop of links ends at the limit of 40 with an error.
std::filesystem::path ResolveOutput(const std::filesystem::path& output)
{
    namespace fs = std::filesystem;
    fs::path target = output;
    for (int hops = 0;; ++hops) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw std::runtime_error("cannot use " + output.string() + " as the output: " + error.message());
        }
        if (fs::is_symlink(status)) {
            if (hops == 40) {
                throw std::runtime_error("cannot use " + output.string() +
                                         " as the output: too many symbolic links");
            }
            const fs::path link = fs::read_symlink(target);
            // A relative link counts from the folder that holds the link, not from the current
            // folder.
            target = link.is_absolute() ? link : target.parent_path() / link;
            continue;
        }
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            throw std::runtime_error(output.string() +
                                     " exists and is not a regular file; it was left alone");
        }
        return target;
    }
}

OutputLock::OutputLock(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = "." + target.filename().string() + ".";
    const std::filesystem::path lock = folder / (name + "lock");
    // O_NOFOLLOW makes the call fail when the lock's name is a symbolic link. O_CLOEXEC keeps a
    // program started from here from inheriting the descriptor, which would hold the lock after
    // this object is gone.
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int result = fd_ < 0 ? -1 : 0;
    // A signal may interrupt the wait; EINTR leaves `result` at 0 and tries again, and any other
    // error ends the loop.
    while (result == 0 && ::flock(fd_, LOCK_EX) != 0) {
        result = errno == EINTR ? 0 : -1;
    }
    if (result != 0) {
        // Saved before close, which may change errno. The descriptor is closed by hand because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot lock " + lock.string() + ": " + std::strerror(error));
    }
    // Every converter holds the lock while its temporary file exists, so one
    // found now was left by a converter that died.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        // Matches the names mkstemp makes in WriteFileAtomically, so the two patterns must change
        // together. For data.dat the prefix ".data.dat." has 10 characters and a match 16;
        // ".data.dat.lock" has 14 and is left in place.
        if (file.size() == name.size() + 6 && file.compare(0, name.size(), name) == 0 &&
            file.find_first_not_of(kTemporaryCharacters, name.size()) == std::string::npos &&
            entry.is_regular_file(error) && !entry.is_symlink(error)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

// The lock file itself stays on disk. If it were deleted, a waiting converter could obtain the
// lock on the deleted file while another locked a new one of the same name.
OutputLock::~OutputLock()
{
    ::close(fd_);  // releases the lock
}

void WriteFileAtomically(const std::filesystem::path& output, std::string_view contents)
{
    // Resolved first, so that the rename replaces the file a link leads to and not the link. The
    // temporary file goes in that same folder because rename cannot move a file between file
    // systems.
    const std::filesystem::path target = ResolveOutput(output);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    int error = 0;
    // write may take fewer bytes than asked: if 60 of 100 are taken, the next call starts at 60
    // with 40 left. After EINTR `done` is unchanged and the same part is tried again.
    while (done < contents.size() && error == 0) {
        const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno != EINTR) {
            error = errno;
        } else if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        }
    }
    // mkstemp creates the file readable by its owner alone; this lets other users read the
    // database.
    if (error == 0 && ::fchmod(fd, 0644) != 0) {
        error = errno;
    }
    // The data must reach the disk before the rename, or a crash could leave the output's name on
    // a file with incomplete contents.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The file is closed whether or not an earlier step failed, but a close error does not replace
    // the first one.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        // The output has not been touched when any step failed, so removing the temporary file is
        // all the clean-up needed.
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(error));
    }
}
