/*
 * Formats answers, networks and summary counts as TSV, CSV or JSON. Each public method picks its
 * layout by style_.format, sends free text through Tsv, CsvText or Json for escaping, and gathers
 * the output in pending_, which Flush hands to sink_. The header methods write for CSV only, and
 * their columns must match the rows of the method they belong to. Plain JSON answers go through a
 * table of ready-made pieces, since many inputs can share one answer, while chosen fields and
 * networks are formatted afresh.
 */
#include "answer_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "database/base/address_text.h"
#include "database/base/csv_field.h"
#include "database/base/text_file.h"

namespace {

// A set of bytes, tested with one load a byte.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes)
    {
        for (const char c : bytes) {
            // The cast matters where char is signed: a byte such as 0xE9 would otherwise be a
            // negative index.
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
    // Exactly full: 32 control bytes, the quote and the backslash, and the 129 bytes from 0x7F to
    // 0xFF make 163.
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
            // Tests the number and not the digit, so the zero inside 107 is kept while 7 gets no
            // zero in front.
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

std::string_view Dotted(std::uint32_t address, char (&text)[INET6_ADDRSTRLEN])
{
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::string_view octet = kOctets[(address >> shift) & 255];
        std::memcpy(p, octet.data(), 4);  // the table's texts are padded to 4 bytes
        p += octet.size();
        *p++ = '.';
    }
    // Leaves out the dot written after the last octet.
    return {text, static_cast<std::size_t>(p - text - 1)};
}

}  // namespace

void AnswerWriter::Flush()
{
    if (used_ > 0) {
        sink_.Take(pending_, used_);
    }
    used_ = 0;
}

void AnswerWriter::WriteHeader()
{
    if (style_.format == OutputFormat::Csv) {
        Put("input,answer,first,last,code2,code3,name,status");
        Put(style_.csvLineEnd);
    }
}

void AnswerWriter::Write(std::string_view input, const Answer& answer)
{
    const char* text = AnswerText(input, answer);
    switch (style_.format) {
        case OutputFormat::Tsv:
            Tsv(input);
            Put('\t');
            Put(text);
            Put('\n');
            break;
        case OutputFormat::Csv:
            WriteCsv(input, answer, text);
            break;
        case OutputFormat::Json:
            // No keys go in front, as a plain answer has no place in a line.
            WriteJson("", "input", input, answer, text);
            break;
    }
}

void AnswerWriter::WriteLineHeader()
{
    if (style_.format == OutputFormat::Csv) {
        Put("line,column,address,answer,first,last,code2,code3,name,status");
        Put(style_.csvLineEnd);
    }
}

// TSV repeats the line as it is and adds an answer for each address, so the output has a line for
// each call. CSV and JSON write one row per address and hence nothing for a line without any.
void AnswerWriter::WriteLine(std::string_view line, std::size_t number,
                             const std::vector<LineAnswer>& answers)
{
    if (style_.format == OutputFormat::Tsv) {
        Put(line);
        // A line without addresses still gets its tab, so that an empty answer column follows it.
        if (answers.empty()) {
            Put('\t');
        }
        for (const LineAnswer& found : answers) {
            Put('\t');
            Put(AnswerText(found.address.text, found.answer));
        }
        Put('\n');
        return;
    }
    const std::string place = std::to_string(number) + ',';
    for (const LineAnswer& found : answers) {
        // Offsets count from 0 and columns from 1: an address at the start of the line is in
        // column 1.
        const std::string column = std::to_string(found.address.offset + 1);
        const char* text = AnswerText(found.address.text, found.answer);
        if (style_.format == OutputFormat::Csv) {
            Put(place);
            Put(column);
            Put(',');
            WriteCsv(found.address.text, found.answer, text);
        } else {
            const std::string keys = "\"line\":" + std::to_string(number) + ",\"column\":" + column + ',';
            WriteJson(keys, "address", found.address.text, found.answer, text);
        }
    }
}

void AnswerWriter::WriteCsv(std::string_view input, const Answer& answer, const char* text)
{
    CsvText(input);
    Put(',');
    CsvText(text);
    Put(',');
    // Bounds is both test and output: it has already written first and last when it returns true.
    if (!Bounds(answer)) {
        // Five empty fields, first to name, have four commas between them; the comma before the
        // status follows below.
        Put(",,,,");
    } else {
        Put(',');
        CsvText(answer.code2);
        Put(',');
        CsvText(answer.code3);
        Put(',');
        CsvText(text);
    }
    Put(',');
    Put(StatusName(input, answer, style_.ipv6Data));
    Put(style_.csvLineEnd);
}

void AnswerWriter::WriteJson(std::string_view keys, std::string_view name, std::string_view input,
                             const Answer& answer, const char* text)
{
    Put('{');
    Put(keys);
    Put('"');
    Put(name);
    Put("\":");
    Json(input);
    // The pieces may lie in jsonPartsMade_, which a later answer overwrites, so the reference is
    // used up within this call.
    const JsonParts& parts = JsonPartsOf(answer, text);
    Put(parts.answer);
    Put(StatusName(input, answer, style_.ipv6Data));
    if (answer.kind != AnswerKind::Country) {
        // The first quote closes the status, which parts.answer left open.
        Put("\",\"range\":null}\n");
        return;
    }
    Put("\",\"range\":{\"first\":\"");
    Bounds(answer, "\",\"last\":\"");
    Put(parts.range);
    Put("}\n");
}

// Looks the pieces up by open addressing. A slot holds an index into jsonParts_ plus one, so that
// 0 can mark a free slot. Entries are not removed, so a search may stop at the first free slot.
const AnswerWriter::JsonParts& AnswerWriter::JsonPartsOf(const Answer& answer, const char* text)
{
    // Found by what the answer says: a name's text, not where it is, so that
    // records of the text and the compiled index's table share their parts.
    const std::uint64_t codes = JsonCodes(answer);
    const std::string_view name(text);
    // The slots are made at the first use, so output that does not come here does without them.
    if (jsonSlots_.empty()) {
        jsonSlots_.assign(kJsonSlots, 0);
    }
    std::size_t slot = JsonSlot(codes, name);
    for (std::size_t probes = 0; jsonSlots_[slot] != 0; ++probes, slot = (slot + 1) % kJsonSlots) {
        const JsonParts& parts = jsonParts_[jsonSlots_[slot] - 1];
        if (parts.codes == codes && parts.text == name) {
            return parts;
        }
        // Limits the search where many entries crowd together. The answer is then built in the
        // spare entry and not remembered, which costs time but gives the same output.
        if (probes == kJsonProbes) {
            return MakeJsonParts(jsonPartsMade_, codes, name, answer);
        }
    }
    // A full table keeps what it has; further answers are built anew each time.
    if (jsonParts_.size() == kJsonPartsKept) {
        return MakeJsonParts(jsonPartsMade_, codes, name, answer);
    }
    // Taken before the entry is added, so size() + 1 is the new entry's index plus one: the first
    // entry is stored as 1 and read back as jsonParts_[0].
    jsonSlots_[slot] = static_cast<std::uint32_t>(jsonParts_.size() + 1);
    return MakeJsonParts(jsonParts_.emplace_back(), codes, name, answer);
}

std::uint64_t AnswerWriter::JsonCodes(const Answer& answer)
{
    // The codes' bytes as they are (equal codes may differ after their
    // ends, which only makes two entries of one answer).
    std::uint16_t code2 = 0;
    // The copies read two bytes of code2 and four of code3, so the arrays must be at least that
    // long.
    std::uint32_t code3 = 0;
    std::memcpy(&code2, answer.code2, sizeof code2);
    std::memcpy(&code3, answer.code3, sizeof code3);
    const bool hasRange = answer.kind == AnswerKind::Country;
    // code2 takes bits 0 to 15, code3 bits 16 to 47, and bit 63 tells whether there is a range.
    // That bit keeps a country apart from another answer with the same text, whose range piece is
    // empty.
    return std::uint64_t{hasRange} << 63 | std::uint64_t{code3} << 16 | code2;
}

std::size_t AnswerWriter::JsonSlot(std::uint64_t codes, std::string_view name)
{
    // The codes and enough of the name to spread a database's names over the
    // slots, mixed by a multiplication (Fibonacci hashing), whose top bits
    // are the best mixed.
    const auto byte = [name](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(name[at])}; };
    // Takes the first, middle and last byte and the length: "Japan" gives J, p, n and 5. Names
    // that agree in all of these merely share a slot, as JsonPartsOf compares the whole text.
    const std::uint64_t text =
        name.empty()
            ? 0
            : (byte(0) << 24 | byte(name.size() / 2) << 16 | byte(name.size() - 1) << 8) ^ name.size();
    // The shift binds before the exclusive or, so the name goes into the upper half of the codes.
    // The result is below two to the power of kJsonSlotBits, and the table needs at least that
    // many slots.
    return ((codes ^ text << 32) * 0x9e3779b97f4a7c15u) >> (64 - kJsonSlotBits);
}

// Sets every member, so the spare entry can be filled again and again without anything left from
// the answer before.
const AnswerWriter::JsonParts& AnswerWriter::MakeJsonParts(JsonParts& parts, std::uint64_t codes,
                                                           std::string_view name, const Answer& answer)
{
    parts.codes = codes;
    // A copy, so that the key does not depend on how long the caller's text lives.
    parts.text.assign(name);
    // Ends inside the status's quotes: the status stays out of the shared pieces because "country"
    // and "country-leading-zeros" can belong to the same answer.
    parts.answer = ",\"answer\":" + JsonQuoted(name) + ",\"status\":\"";
    // Begins with the quote that closes the last address and ends with the brace that closes the
    // range.
    parts.range = answer.kind != AnswerKind::Country
                      ? std::string()
                      : "\",\"code2\":" + JsonQuoted(answer.code2) +
                            ",\"code3\":" + JsonQuoted(answer.code3) + ",\"name\":" + JsonQuoted(name) + '}';
    return parts;
}

void AnswerWriter::WriteFieldsHeader()
{
    if (style_.format != OutputFormat::Csv) {
        return;
    }
    for (std::size_t i = 0; i < style_.fields.size(); ++i) {
        Put(i == 0 ? "" : ",");
        Put(FieldName(style_.fields[i]));
    }
    Put(style_.csvLineEnd);
}

// TSV gives the whole network one row with `summary`. CSV and JSON leave the summary out and write
// a row for each part, in WriteHeader's column order for CSV, so no parts means no rows.
void AnswerWriter::WriteNetwork(std::string_view input, std::string_view summary,
                                const std::vector<PartAnswer>& parts)
{
    if (style_.format == OutputFormat::Tsv) {
        Tsv(input);
        Put('\t');
        Put(summary);
        Put('\n');
        return;
    }
    for (const PartAnswer& part : parts) {
        const char* text = part.answer.Text();
        const bool country = part.answer.kind == AnswerKind::Country;
        if (style_.format == OutputFormat::Csv) {
            CsvText(input);
            Put(',');
            CsvText(text);
            Put(',');
            Put(part.first);
            Put(',');
            Put(part.last);
            Put(',');
            CsvText(part.answer.code2);
            Put(',');
            CsvText(part.answer.code3);
            Put(',');
            CsvText(country ? text : "");
            Put(",network");
            Put(style_.csvLineEnd);
            continue;
        }
        Put("{\"input\":");
        Json(input);
        Put(",\"answer\":");
        Json(text);
        Put(",\"status\":\"network\",\"first\":\"");
        Put(part.first);
        Put("\",\"last\":\"");
        Put(part.last);
        Put("\",\"code2\":");
        // A part without a country has null here but keeps its first and last address, which are
        // the part's own.
        country ? Json(part.answer.code2) : Put("null");
        Put(",\"code3\":");
        country ? Json(part.answer.code3) : Put("null");
        Put(",\"name\":");
        country ? Json(text) : Put("null");
        Put("}\n");
    }
}

// `part` is null unless the row is for a part of a network; it then supplies the bounds and makes
// the status "network". `line` and `column` are used only if those fields were asked for.
void AnswerWriter::WriteFields(std::string_view input, const Answer& answer, std::size_t line,
                               std::size_t column, const PartAnswer* part)
{
    static constexpr const char* kBetween[] = {"\t", ",", ","};  // by OutputFormat
    const bool json = style_.format == OutputFormat::Json;
    Put(json ? "{" : "");
    for (std::size_t i = 0; i < style_.fields.size(); ++i) {
        Put(i == 0 ? "" : kBetween[static_cast<int>(style_.format)]);
        if (json) {
            Put('"');
            Put(FieldName(style_.fields[i]));
            Put("\":");
        }
        WriteField(style_.fields[i], input, answer, line, column, part);
    }
    Put(json ? "}\n" : style_.format == OutputFormat::Csv ? style_.csvLineEnd : "\n");
}

void AnswerWriter::WriteField(Field field, std::string_view input, const Answer& answer, std::size_t line,
                              std::size_t column, const PartAnswer* part)
{
    const bool hasRange = answer.kind == AnswerKind::Country;
    char bound[INET6_ADDRSTRLEN];
    std::string text;
    switch (field) {
        case Field::Line:
        case Field::Column:
            // Written bare, so these are numbers in JSON and need no escaping in the other
            // formats.
            Put(std::to_string(field == Field::Line ? line : column));
            return;
        case Field::Input:
            // Goes out directly to spare the copy into `text`; the switch at the end would write
            // the same.
            if (style_.format == OutputFormat::Csv) {
                CsvText(input);
                return;
            }
            text = input;
            break;
        case Field::Answer:
            text = AnswerText(input, answer);
            break;
        case Field::Status:
            text = part != nullptr ? "network" : StatusName(input, answer, style_.ipv6Data);
            break;
        case Field::Code2:
        case Field::Code3:
        case Field::Name:
            // Without a country these stay empty, and JSON turns them into null below.
            text = !hasRange               ? ""
                   : field == Field::Code2 ? answer.code2
                   : field == Field::Code3 ? answer.code3
                                           : answer.Text();
            break;
        case Field::Asn:
        case Field::AsName:
            WriteAs(field, answer);
            return;
        case Field::First:
        case Field::Last:
            // The part comes first, as it has bounds even where its answer has no range.
            if (part != nullptr) {
                text = field == Field::First ? part->first : part->last;
            } else if (hasRange && answer.Range().IsIPv4()) {
                // `text` takes a copy of the view into `bound`, so nothing points at the buffer
                // afterwards.
                text = Dotted(IPv4Number(field == Field::First ? answer.first : answer.last), bound);
            } else if (hasRange) {
                text = FormatAddress6(field == Field::First ? answer.first : answer.last);
            }
            break;
    }
    switch (style_.format) {
        case OutputFormat::Tsv:
            Tsv(text);
            break;
        case OutputFormat::Csv:
            // Status words and addresses are quoted where needed but not tested for the start of a
            // formula, as names and input are.
            if (field == Field::Status || field == Field::First || field == Field::Last) {
                Csv(text);
            } else {
                CsvText(text);
            }
            break;
        case OutputFormat::Json:
            // Input, answer and status have a text for any answer, and a part has its bounds.
            // Whatever else gets here without a range becomes null: a local address has "LOCAL" as
            // its answer and null as its code2.
            if (!hasRange && field != Field::Input && field != Field::Answer && field != Field::Status &&
                !(part != nullptr && (field == Field::First || field == Field::Last))) {
                Put("null");
            } else {
                Json(text);
            }
            break;
    }
}

void AnswerWriter::WriteAs(Field field, const Answer& answer)
{
    const bool json = style_.format == OutputFormat::Json;
    // An AS of 0 ends the test before the name is read, so asName must point to a text only when
    // there is an AS. The kind plays no part: an answer without a country can still have an AS.
    if (answer.asn == 0 || (field == Field::AsName && answer.asName[0] == '\0')) {
        Put(json ? "null" : "");
    } else if (field == Field::Asn) {
        Put(std::to_string(answer.asn));  // a number in JSON too
    } else if (json) {
        Json(answer.asName);
    } else if (style_.format == OutputFormat::Csv) {
        CsvText(answer.asName);
    } else {
        Tsv(answer.asName);
    }
}

void AnswerWriter::WriteCountHeader()
{
    static constexpr const char* kHeaders[] = {"answer,count", "code,count", "code,answer,count",
                                               "asn,as_name,count"};  // by SummaryKey
    if (style_.format == OutputFormat::Csv) {
        Put(kHeaders[static_cast<int>(style_.summaryBy)]);
        Put(style_.csvLineEnd);
    }
}

void AnswerWriter::WriteCount(std::string_view code, std::string_view answer, std::size_t count)
{
    // Both and Asn satisfy the two tests and so write two columns. For Asn, `code` carries the AS
    // and `answer` its name: "AS15169", "GOOGLE" and 3 make one row of three columns.
    const bool withCode = style_.summaryBy != SummaryKey::Name;
    const bool withAnswer = style_.summaryBy != SummaryKey::Code;
    const std::string number = std::to_string(count);
    switch (style_.format) {
        case OutputFormat::Tsv:
            Put(withCode ? code : answer);
            Put(withCode && withAnswer ? "\t" : "");
            Put(withCode && withAnswer ? answer : "");
            Put('\t');
            Put(number);
            Put('\n');
            break;
        case OutputFormat::Csv:
            CsvText(withCode ? code : answer);
            if (withCode && withAnswer) {
                Put(',');
                CsvText(answer);
            }
            Put(',');
            Put(number);
            Put(style_.csvLineEnd);
            break;
        case OutputFormat::Json:
            Put('{');
            Put(style_.summaryBy == SummaryKey::Asn ? "\"asn\":" : withCode ? "\"code\":" : "\"answer\":");
            Json(withCode ? code : answer);
            if (withCode && withAnswer) {
                Put(style_.summaryBy == SummaryKey::Asn ? ",\"as_name\":" : ",\"answer\":");
                Json(answer);
            }
            Put(",\"count\":");
            Put(number);
            Put("}\n");
            break;
    }
}

void AnswerWriter::PutLong(std::string_view text)
{
    // What is pending must go out first to keep the order. It also leaves the buffer empty, so a
    // text of up to its full size fits from the start.
    Flush();
    if (text.size() > sizeof pending_) {
        // A text longer than the whole buffer goes to the sink directly, without being copied in
        // pieces.
        sink_.Take(text.data(), text.size());
        return;
    }
    std::memcpy(pending_, text.data(), text.size());
    used_ = text.size();
}

// Writes the first address, `between` and the last one, or nothing at all, returning false, when
// the answer is not a country's.
bool AnswerWriter::Bounds(const Answer& answer, std::string_view between)
{
    char text[INET6_ADDRSTRLEN];
    if (answer.kind != AnswerKind::Country) {
        return false;
    }
    // The first address decides for both, so a range must lie within one address family.
    if (IsIPv4(answer.first)) {
        // Both bounds use the same buffer, so the first is put out before the second is formatted.
        Put(Dotted(IPv4Number(answer.first), text));
        Put(between);
        Put(Dotted(IPv4Number(answer.last), text));
    } else {
        Put(FormatAddress6(answer.first));
        Put(between);
        Put(FormatAddress6(answer.last));
    }
    return true;
}

void AnswerWriter::Tsv(std::string_view input)
{
    // Each round writes the text before a special byte, then its escape, and goes on after it. The
    // backslash is escaped too, so that a typed backslash and "t" can be told from a tab.
    for (std::size_t at; (at = kTsvSpecial.FindIn(input)) != std::string_view::npos;) {
        Put(input.substr(0, at));
        const char c = input[at];
        // The backslash is what remains after the other three, so a byte added to kTsvSpecial
        // needs a case here.
        Put(c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\\");
        input.remove_prefix(at + 1);
    }
    Put(input);
}

std::string JsonQuoted(std::string_view text)
{
    // No indentation, and multibyte characters stay as UTF-8. With `replace`, bytes that are not
    // valid UTF-8 become the replacement character; the library's default would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AnswerWriter::Csv(std::string_view field)
{
    if (kCsvSpecial.FindIn(field) == std::string_view::npos) {
        Put(field);  // the usual field, without a copy
        return;
    }
    Put(CsvQuoted(field));
}

void AnswerWriter::CsvText(std::string_view text)
{
    // CsvGuarded's result goes out as it is, without passing through Csv, so it has to be a
    // finished field.
    if (style_.csvFormulasNeutralised && CsvFormulaStart(text)) {
        Put(CsvGuarded(text));
    } else {
        Csv(text);
    }
}

void AnswerWriter::Json(std::string_view text)
{
    // Multibyte characters take the slower way although JSON allows them, because JsonQuoted has
    // to check them as UTF-8. Plain ASCII needs just the quotes.
    if (kJsonSpecial.FindIn(text) == std::string_view::npos) {
        Put('"');
        Put(text);
        Put('"');
    } else {
        Put(JsonQuoted(text));
    }
}
