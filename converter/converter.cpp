#include "converter.h"

#include "database6.h"
#include "format.h"
#include "integrity.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr SpecialCode kRegions[] = {
    {"EU", "European Union"},
    {"AP", "Asia/Pacific Region"},
    {"A1", "Anonymous Proxy"},
    {"A2", "Satellite Provider"},
    {"A3", "Anycast"},
    {"O1", "Other Country"},
    {"XK", "Kosovo"},
};

std::string Mended(std::string name, const std::string& code, std::vector<std::string>& notes)
{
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
        notes.push_back(code + ": the name \"" + original + "\" holds ';' or a control character; written as \"" +
                        name + "\"");
    }
    if (name.size() > kNameCapacity) {
        std::size_t cut = kNameCapacity;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;  // never split a UTF-8 character
        }
        name.resize(cut);
        notes.push_back(code + ": the name is longer than " + std::to_string(kNameCapacity) +
                        " bytes; cut to \"" + name + "\"");
    }
    return name;
}

nlohmann::json ParseJson(std::string_view text, const char* what)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string(what) + ": " + error.what());
    }
}

std::string Text(const nlohmann::json& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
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

// A range's two addresses as the database writes them.
struct Bounds {
    std::string first;
    std::string last;
    bool ordered = false;  // first <= last
};

// Reads a source's two addresses: decimal address numbers for IPv4, IPv6
// addresses in text for IPv6.
bool ParseBounds(Family family, std::string_view first, std::string_view last, Bounds* bounds)
{
    if (family == Family::IPv4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!ParseNumber(first, &low) || !ParseNumber(last, &high)) {
            return false;
        }
        *bounds = {std::to_string(low), std::to_string(high), low <= high};
        return true;
    }
    Address6 low{};
    Address6 high{};
    if (!ParseAddressField6(first, &low) || !ParseAddressField6(last, &high)) {
        return false;
    }
    *bounds = {FormatAddress6(low), FormatAddress6(high), low <= high};
    return true;
}

// Whether `record` reads back through the database's own loader as exactly
// these bounds and this country.
bool ReadsBack(Family family, const std::string& record, const Bounds& bounds, const Country& country)
{
    if (family == Family::IPv4) {
        LineFields fields;
        ConvertLine(record, &fields);
        return std::to_string(fields.low) == bounds.first && std::to_string(fields.high) == bounds.last &&
               country.code2 == fields.code2 && country.code3 == fields.code3 && country.name == fields.name;
    }
    const std::optional<Range6> range = ParseRangeLine6(record);
    return range && FormatAddress6(range->first) == bounds.first && FormatAddress6(range->last) == bounds.last &&
           country.code2 == range->code2 && country.code3 == range->code3 && country.name == range->name;
}

bool IsCodeCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `text` fit for one header line: every control byte (LF and CR among them,
// which would end the comment and start a line of data) written as \xHH.
std::string HeaderField(std::string_view text)
{
    std::string field;
    for (const char c : text) {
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

// The value of a "# Key: value" header line, if `line` is one.
std::string HeaderValue(std::string_view line, std::string_view key)
{
    line.remove_prefix(std::min(line.find_first_not_of("# "), line.size()));
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") {
        return {};
    }
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return std::string(line);
}

}  // namespace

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
            if (code2.size() == 2 && !name.empty() && !table.byCode.count(code2) &&
                (!withdrawn.count(code2) || withdrawn[code2].first < date)) {
                withdrawn[code2] = {date, name};
            }
        }
    }
    for (const auto& [code2, entry] : withdrawn) {
        table.byCode[code2] = {code2, "X" + code2, Mended(entry.second + " (former)", code2, table.notes)};
    }
    for (const SpecialCode& region : kRegions) {
        if (!table.byCode.count(region.code2)) {
            table.byCode[region.code2] = {region.code2, std::string("X") + region.code2, region.name};
        }
    }
    // An old alias of Great Britain's code that some registries still use.
    if (const auto gb = table.byCode.find("GB"); gb != table.byCode.end() && !table.byCode.count("UK")) {
        table.byCode["UK"] = gb->second;
    }
    return table;
}

Conversion ConvertRanges(std::string_view source, std::string_view sourceName, const CountryTable& table,
                         Family family)
{
    Conversion result;
    std::string header;
    std::string body;
    std::string sourceDate;
    std::string sourceLicence;
    std::map<std::string, bool> warned;
    bool inLeadingComments = true;
    std::size_t lineNumber = 0;

    while (!source.empty()) {
        const std::size_t lf = source.find('\n');
        std::string_view line = source.substr(0, lf);
        source.remove_prefix(lf == std::string_view::npos ? source.size() : lf + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            if (inLeadingComments && !line.empty()) {
                std::string_view text = line.substr(std::min(line.find_first_not_of('#'), line.size()));
                if (!text.empty() && text.front() == ' ') {
                    text.remove_prefix(1);
                }
                header += "# | ";
                header += HeaderField(text);
                header += '\n';
                if (const std::string date = HeaderValue(line, "Generated"); !date.empty()) {
                    sourceDate = date;
                }
                if (const std::string licence = HeaderValue(line, "License"); !licence.empty()) {
                    sourceLicence = licence;
                }
            }
            continue;
        }
        inLeadingComments = false;

        const std::size_t comma1 = line.find(',');
        const std::size_t comma2 = comma1 == std::string_view::npos ? comma1 : line.find(',', comma1 + 1);
        const std::string_view code =
            comma2 == std::string_view::npos ? std::string_view() : line.substr(comma2 + 1);
        Bounds bounds;
        std::string problem;
        if (comma2 == std::string_view::npos || code.find(',') != std::string_view::npos) {
            problem = "expected first,last,CC";
        } else if (!ParseBounds(family, line.substr(0, comma1), line.substr(comma1 + 1, comma2 - comma1 - 1),
                                &bounds)) {
            problem = family == Family::IPv4 ? "the addresses must be decimal numbers from 0 to 4294967295"
                                             : "the addresses must be IPv6 addresses";
        } else if (!bounds.ordered) {
            problem = "the first address is above the last";
        } else if (code.size() != 2 || (code != "??" && !(IsCodeCharacter(code[0]) && IsCodeCharacter(code[1])))) {
            problem = "the country code must be two capital letters or \"??\"";
        }
        if (!problem.empty()) {
            result.errors.push_back("line " + std::to_string(lineNumber) + ": " + problem + ": \"" +
                                    std::string(line.substr(0, 80)) + "\"");
            continue;
        }
        if (code == "??") {
            ++result.unknown;
            continue;
        }

        Country country;
        if (const auto found = table.byCode.find(std::string(code)); found != table.byCode.end()) {
            country = found->second;
        } else {
            country = {std::string(code), "X" + std::string(code), "Unrecognised region " + std::string(code)};
            if (!warned[country.code2]) {
                warned[country.code2] = true;
                result.warnings.push_back("line " + std::to_string(lineNumber) + ": the code " + country.code2 +
                                          " is not known; written as \"" + country.name + "\"");
            }
        }
        const std::string record =
            bounds.first + ';' + bounds.last + ';' + country.code2 + ';' + country.code3 + ';' + country.name;
        // The line must read back as exactly these fields, or the database would answer wrongly.
        if (!ReadsBack(family, record, bounds, country)) {
            result.errors.push_back("line " + std::to_string(lineNumber) + ": the code " + country.code2 +
                                    " would not read back from the database: \"" + record + "\"");
            continue;
        }
        body += record;
        body += '\n';
        ++result.ranges;
    }

    if (!result.errors.empty()) {
        return result;
    }
    result.text = family == Family::IPv4 ? "# Terravox Locator country database: first;last;CC;CCC;Name\n"
                                         : "# Terravox Locator IPv6 country database: first;last;CC;CCC;Name\n";
    result.text += "# Source: " + HeaderField(sourceName) + "\n";
    result.text += "# Source date: " + (sourceDate.empty() ? std::string("not stated") : HeaderField(sourceDate)) + "\n";
    result.text += "# Licence: " + (sourceLicence.empty() ? std::string("not stated") : HeaderField(sourceLicence)) + "\n";
    result.text += "# Country names: ISO 3166 (Debian iso-codes)\n";
    result.text += "# Ranges of unknown country are left out. EU, AP and other regions, and withdrawn codes, carry\n";
    result.text += "# three-letter codes starting with X; UK is written as GB.\n";
    result.text += SealLines(body);
    if (!header.empty()) {
        result.text += "# The source's own header:\n" + header;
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

void RequireWellKnownCountries(const CountryTable& table)
{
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
                throw std::runtime_error("cannot use " + output.string() + " as the output: too many symbolic links");
            }
            const fs::path link = fs::read_symlink(target);
            target = link.is_absolute() ? link : target.parent_path() / link;
            continue;
        }
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            throw std::runtime_error(output.string() + " exists and is not a regular file; it was left alone");
        }
        return target;
    }
}

OutputLock::OutputLock(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = "." + target.filename().string() + ".";
    const std::filesystem::path lock = folder / (name + "lock");
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int result = fd_ < 0 ? -1 : 0;
    while (result == 0 && ::flock(fd_, LOCK_EX) != 0) {
        result = errno == EINTR ? 0 : -1;
    }
    if (result != 0) {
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
        if (file.size() == name.size() + 6 && file.compare(0, name.size(), name) == 0 &&
            file.find_first_not_of(kTemporaryCharacters, name.size()) == std::string::npos &&
            entry.is_regular_file(error) && !entry.is_symlink(error)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

OutputLock::~OutputLock()
{
    ::close(fd_);  // releases the lock
}

void WriteFileAtomically(const std::filesystem::path& output, std::string_view contents)
{
    const std::filesystem::path target = ResolveOutput(output);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    int error = 0;
    while (done < contents.size() && error == 0) {
        const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno != EINTR) {
            error = errno;
        } else if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        }
    }
    if (error == 0 && ::fchmod(fd, 0644) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(error));
    }
}
