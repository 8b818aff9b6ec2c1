// The command's answers as text: one line of TSV, CSV (RFC 4180) or JSON for
// each input, and the summary's counts in the same three formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "address_finder.h"
#include "answer_fields.h"
#include "database/base/answer.h"
#include "database/base/result.h"
#include "text_sink.h"

enum class OutputFormat { Tsv, Csv, Json };

struct OutputStyle {
    OutputFormat format = OutputFormat::Tsv;
    const char* csvLineEnd = "\r\n";  // RFC 4180; LF with --lf
    // In CSV, a field that a source or a user wrote (an input, a name, a
    // code) that a spreadsheet would take for a formula gets a leading '
    // (CsvGuarded); --raw-csv turns it off.
    bool csvFormulasNeutralised = true;
    SummaryKey summaryBy = SummaryKey::Name;
    std::vector<Field> fields;  // --fields; empty: the format's own columns
    bool ipv6Data = true;       // an IPv6 database was loaded (see StatusName)
};

// A part of a network given as input: its clipped first and last address as
// text, and what answers it.
struct PartAnswer {
    std::string first;
    std::string last;
    Answer answer;
};

// A JSON string holding `text` (bytes that are not UTF-8 replaced).
std::string JsonQuoted(std::string_view text);

// An address found in a line, and its answer.
struct LineAnswer {
    FoundAddress address;
    Answer answer;
};

// Writes through a buffer of its own into the output, with no allocation a
// line for the usual inputs. What it holds reaches the output on Flush, and
// at the latest when it goes.
class AnswerWriter {
public:
    AnswerWriter(TextSink& sink, const OutputStyle& style) : sink_(sink), style_(style) {}
    ~AnswerWriter() { Flush(); }
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    // The CSV header row of the answers; nothing in the other formats.
    void WriteHeader();
    // One input's answer.
    void Write(std::string_view input, const Answer& answer);
    // --in-lines: the CSV header row of the records; nothing in the other formats.
    void WriteLineHeader();
    // --in-lines: in TSV the line as it came, then a tab and the answer of
    // each address (an empty answer when it holds none); in CSV and JSON a
    // record for each address with the line's number and the address's
    // column (both counted from 1).
    void WriteLine(std::string_view line, std::size_t number, const std::vector<LineAnswer>& answers);
    // A network given as input: in TSV its one-line answer (see
    // NetworkSummary); in CSV and JSON a record for each part, with the
    // part's first and last address and the status "network".
    void WriteNetwork(std::string_view input, std::string_view summary, const std::vector<PartAnswer>& parts);
    // --fields: the CSV header row of the chosen fields; nothing in the other formats.
    void WriteFieldsHeader();
    // --fields: one record of the chosen fields, for `input` (with
    // --in-lines, the address found), its line's number and its column.
    void WriteFields(std::string_view input, const Answer& answer, std::size_t line, std::size_t column,
                     const PartAnswer* part = nullptr);
    // The CSV header row of the summary; nothing in the other formats.
    void WriteCountHeader();
    // One row of the summary: an answer's code, its text, and how often it
    // came; the columns style's summaryBy asks for.
    void WriteCount(std::string_view code, std::string_view answer, std::size_t count);

    // Hands what is held to the sink.
    void Flush();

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
    void PutLong(std::string_view text);

    void WriteCsv(std::string_view input, const Answer& answer, const char* text);
    // One answer's JSON object. `keys` come first (a line's number and
    // column), then `name` (input or address) holding the input.
    void WriteJson(std::string_view keys, std::string_view name, std::string_view input, const Answer& answer,
                   const char* text);
    bool Bounds(const Answer& answer, std::string_view between = ",");
    void Tsv(std::string_view input);
    void Csv(std::string_view field);
    // Text that a source or a user wrote (an input, a name, a code), as CSV
    // writes it: Csv, after the ' a formula needs (CsvGuarded), unless
    // --raw-csv.
    void CsvText(std::string_view text);
    void Json(std::string_view text);
    // The parts of an answer's JSON object that depend only on its text and
    // codes: from "answer" up to the status's value, and after the range's
    // last address, made once for each answer a writer writes.
    struct JsonParts {
        std::uint64_t codes = 0;  // JsonCodes of the answer they were made for
        std::string text;         // and its text
        std::string answer;       // ,"answer":"...","status":"
        std::string range;        // ","code2":"..","code3":"...","name":"..."}
    };
    const JsonParts& JsonPartsOf(const Answer& answer, const char* text);
    // An answer's codes, and whether it has a range, in one number.
    static std::uint64_t JsonCodes(const Answer& answer);
    static std::size_t JsonSlot(std::uint64_t codes, std::string_view name);
    static const JsonParts& MakeJsonParts(JsonParts& parts, std::uint64_t codes, std::string_view name,
                                          const Answer& answer);
    // One field's value, as the format writes it.
    void WriteField(Field field, std::string_view input, const Answer& answer, std::size_t line,
                    std::size_t column, const PartAnswer* part);
    // asn or as_name: empty (null in JSON) where there is none.
    void WriteAs(Field field, const Answer& answer);

    TextSink& sink_;
    const OutputStyle& style_;
    char pending_[1 << 16];
    std::size_t used_ = 0;
    // The JSON parts of the answers written, found through a table of slots
    // by their key (open addressing; a slot holds an index into jsonParts_
    // plus one, 0 when free). Made at the first JSON answer: a one-off lookup
    // in TSV does not build them. A database's names are a few hundred; past
    // kJsonPartsKept different answers, the others' parts are made each time.
    static constexpr std::size_t kJsonPartsKept = 1024;
    static constexpr int kJsonSlotBits = 11;
    static constexpr std::size_t kJsonSlots = std::size_t{1} << kJsonSlotBits;  // at most half full
    static_assert(kJsonSlots == 2 * kJsonPartsKept);
    // Answers whose keys crowd one place (names alike in what the key takes)
    // are looked for this far, and past it made each time.
    static constexpr std::size_t kJsonProbes = 8;
    std::vector<JsonParts> jsonParts_;
    std::vector<std::uint32_t> jsonSlots_;
    JsonParts jsonPartsMade_;  // an answer's past kJsonPartsKept
};
