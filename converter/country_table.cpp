/*
 * Builds the table that maps a source's two-letter codes to countries, and repairs names so that
 * they fit a database line. MakeCountryTable parses both ISO texts, then fills one table in order:
 * current codes, withdrawn ones, and finally extra regions and the UK alias. CountryOf looks a
 * code up there and makes up an entry when it is absent. Names pass through MendedName, which
 * calls InUtf8 before anything else. Failures are returned as Result or Status values, and changes
 * to names are reported as notes.
 */
#include "country_table.h"

#include <nlohmann/json.hpp>

#include "database/base/text_file.h"

namespace {

// Codes the source uses that ISO 3166-1 does not assign. Their three-letter
// codes are "X" and the two letters, from the range ISO 3166 leaves to users,
// so none can be taken for a country's.
struct SpecialCode {
    const char* code2;
    const char* name;
};
constexpr SpecialCode kRegions[] = {
    {"EU", "European Union"},  {"AP", "Asia/Pacific Region"},
    {"A1", "Anonymous Proxy"}, {"A2", "Satellite Provider"},
    {"A3", "Anycast"},         {"O1", "Other Country"},
    {"XK", "Kosovo"},
};

// The length of the UTF-8 character at the start of `text` (1 to 4 bytes), or
// 0 when it does not start with one: no overlong form, no surrogate, nothing
// above U+10FFFF.
std::size_t Utf8CharLength(std::string_view text)
{
    // `text` must not be empty, since its first byte is read before any length check; IsUtf8 calls
    // this only while text is left.
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    // 0x80 to 0xBF are continuation bytes, and C0 and C1 could only begin overlong forms; from F5
    // on the value would lie above U+10FFFF.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // These limits depend on the second byte alone. E0 9F BF would be U+07FF, which fits in two
    // bytes; ED A0 80 would be the surrogate U+D800; F4 90 80 80 would be U+110000. The 0x80 for a
    // one-byte character is a filler, as none of the tested leads has length 1.
    const unsigned char second = length > 1 ? byte(1) : 0x80;
    const bool overlong = (lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90);
    const bool outside = (lead == 0xED && second >= 0xA0) || (lead == 0xF4 && second >= 0x90);
    return overlong || outside ? 0 : length;
}

bool IsUtf8(std::string_view text)
{
    // The step removes the character just measured, so each pass begins at a character boundary.
    // Empty text counts as UTF-8.
    for (std::size_t length = 0; !text.empty(); text.remove_prefix(length)) {
        if ((length = Utf8CharLength(text)) == 0) {
            return false;
        }
    }
    return true;
}

// `text` with every byte that is not printable ASCII written as \xHH, for a
// message: a name that is not UTF-8 may hold control bytes too.
std::string BytesShown(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            constexpr char kDigits[] = "0123456789ABCDEF";
            // The std::string in front makes each + append a character; on a bare literal, + would
            // move a pointer. 0xE9 is shown as \xE9.
            shown += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
        }
    }
    return shown;
}

// The JSON of `text`, or a failure that names `what` it should have been.
Result<nlohmann::json> ParseJson(std::string_view text, const char* what)
{
    // The parser reports errors by throwing; they are caught here so that callers see just a
    // Result.
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return Failure{std::string(what) + ": " + error.what()};
    }
}

std::string Text(const nlohmann::json& entry, const char* key)
{
    // A missing key and a value of another type both come back as an empty string, which callers
    // treat as absent.
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Stops at the first entry that is incomplete. Entries before it are then already in the table, so
// the caller must discard the table on failure, as MakeCountryTable does.
Status ReadPart1(const nlohmann::json& part1, CountryTable* table)
{
    if (!part1.contains("3166-1") || !part1["3166-1"].is_array()) {
        return Failure{"ISO 3166-1 table: no \"3166-1\" list"};
    }
    for (const nlohmann::json& entry : part1["3166-1"]) {
        const std::string code2 = Text(entry, "alpha_2");
        const std::string code3 = Text(entry, "alpha_3");
        std::string name = Text(entry, "common_name");
        if (name.empty()) {
            name = Text(entry, "name");
        }
        if (code2.size() != 2 || code3.size() != 3 || name.empty()) {
            return Failure{"ISO 3166-1 table: an entry lacks alpha_2, alpha_3 or a name"};
        }
        table->byCode[code2] = {code2, code3, MendedName(name, code2, &table->notes)};
    }
    return {};
}

// Withdrawn codes: the country that used the code last.
void AddWithdrawn(const nlohmann::json& part3, CountryTable* table)
{
    std::map<std::string, std::pair<std::string, std::string>> withdrawn;  // code -> (date, name)
    if (part3.contains("3166-3") && part3["3166-3"].is_array()) {
        for (const nlohmann::json& entry : part3["3166-3"]) {
            const std::string code2 = Text(entry, "alpha_2");
            const std::string date = Text(entry, "withdrawal_date");
            const std::string name = Text(entry, "name");
            // Skips codes that ReadPart1 has already filled, so a code in use again keeps its
            // present country. Otherwise the greatest date wins, compared as text; an entry
            // without a date loses to a dated one, and equal dates keep the first.
            if (code2.size() == 2 && !name.empty() && !table->byCode.count(code2) &&
                (!withdrawn.count(code2) || withdrawn[code2].first < date)) {
                withdrawn[code2] = {date, name};
            }
        }
    }
    for (const auto& [code2, entry] : withdrawn) {
        table->byCode[code2] = {code2, "X" + code2,
                                MendedName(entry.second + " (former)", code2, &table->notes)};
    }
}

// Must run after the ISO entries are in: it fills only free codes, and the UK alias copies the GB
// entry. That copy keeps GB as its code2, so looking up UK gives GB.
void AddRegions(CountryTable* table)
{
    for (const SpecialCode& region : kRegions) {
        if (!table->byCode.count(region.code2)) {
            table->byCode[region.code2] = {region.code2, std::string("X") + region.code2, region.name};
        }
    }
    // An old alias of Great Britain's code that some registries still use.
    if (const auto gb = table->byCode.find("GB"); gb != table->byCode.end() && !table->byCode.count("UK")) {
        table->byCode["UK"] = gb->second;
    }
}

}  // namespace

// Text that is valid UTF-8 is returned unchanged and without a note. Otherwise the whole text is
// read as Latin-1, even where parts of it would be valid UTF-8. `notes` may be null, which drops
// the report.
std::string InUtf8(std::string_view text, const std::string& where, std::vector<std::string>* notes)
{
    if (IsUtf8(text)) {
        return std::string(text);
    }
    std::string converted;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted += c;
        } else {
            // A Latin-1 byte is its own code point, and 0x80 to 0xFF take two bytes in UTF-8. For
            // 0xE9 the top two bits give C3 and the low six give A9, which is "é".
            converted += static_cast<char>(0xC0 | (byte >> 6));
            converted += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    if (notes != nullptr) {
        notes->push_back(where + ": the name \"" + BytesShown(text) + "\" is not UTF-8; read as Latin-1: \"" +
                         Excerpt(converted, converted.size()) + "\"");
    }
    return converted;
}

Result<CountryTable> MakeCountryTable(std::string_view iso3166Part1Json, std::string_view iso3166Part3Json)
{
    CountryTable table;
    const Result<nlohmann::json> part1 = ParseJson(iso3166Part1Json, "ISO 3166-1 table");
    if (!part1) {
        return Failure{part1.Message()};
    }
    const Result<nlohmann::json> part3 = ParseJson(iso3166Part3Json, "ISO 3166-3 table");
    if (!part3) {
        return Failure{part3.Message()};
    }
    if (const Status read = ReadPart1(*part1, &table); !read) {
        return Failure{read.Message()};
    }
    // Needs the codes from ReadPart1 in place, as it adds only those still missing.
    AddWithdrawn(*part3, &table);
    AddRegions(&table);
    return table;
}

Status RequireWellKnownCountries(const CountryTable& table)
{
    // Collects every absent code before failing, so that one message names them all.
    std::string missing;
    for (const char* code : {"US", "GB", "DE", "FR", "CN", "JP", "IN", "BR"}) {
        if (table.byCode.count(code) == 0) {
            missing += missing.empty() ? code : std::string(", ") + code;
        }
    }
    if (!missing.empty()) {
        return Failure{"ISO 3166-1 table: it lacks well-known countries (" + missing +
                       "); is it the iso-codes table?"};
    }
    return {};
}

// The returned code2 may differ from `code`, as it does for UK. For an unknown code such as Q1 the
// result is Q1, XQ1 and the source's name, or "Unrecognised region Q1" when there is none.
// `sourceName` is ignored when the table knows the code.
Country CountryOf(const CountryTable& table, const std::string& code, const std::string& sourceName,
                  std::vector<std::string>* notes)
{
    if (const auto found = table.byCode.find(code); found != table.byCode.end()) {
        return found->second;
    }
    const std::string name =
        sourceName.empty() ? "Unrecognised region " + code : MendedName(sourceName, code, notes);
    return {code, "X" + code, name};
}

std::string MendedName(std::string name, const std::string& code, std::vector<std::string>* notes)
{
    // Comes first for two reasons: the conversion can lengthen the name, so the limit must be
    // checked afterwards, and the cut below relies on UTF-8 continuation bytes to find where
    // characters begin.
    name = InUtf8(name, code, notes);
    std::string original = name;
    bool changed = false;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The ';' separates the fields of a database line and a line feed ends it, so neither may
        // stay in a name. Both are replaced by one byte, which keeps the length.
        if (c == ';') {
            c = ',';
            changed = true;
        } else if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
            changed = true;
        }
    }
    if (changed && notes != nullptr) {
        notes->push_back(code + ": the name \"" + Excerpt(original, 4 * kNameCapacity) +
                         "\" holds ';' or a control character; written as \"" + name + "\"");
    }
    if (name.size() > kNameCapacity) {
        std::size_t cut = kNameCapacity;
        // name[cut] is the first byte to go. If it continues a character, the cut moves back to
        // that character's lead byte, so the result may be a few bytes under the limit.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;  // never split a UTF-8 character
        }
        name.resize(cut);
        if (notes != nullptr) {
            notes->push_back(code + ": the name is longer than " + std::to_string(kNameCapacity) +
                             " bytes; cut to \"" + name + "\"");
        }
    }
    return name;
}
