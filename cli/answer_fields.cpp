/*
 * Puts an answer into the words that the output columns and the summary use. ParseFields turns the
 * names typed for --fields into Field values, and FieldName turns them back through the same
 * table. The other lookups take the input beside its answer, because they test for an empty input
 * as well as for the answer's kind. Nothing here keeps state between calls.
 */
#include "answer_fields.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "database/base/as_data.h"

namespace {

// The position is the Field's value in both directions, so a new name must go in at the same place
// as in the enum.
constexpr const char* kFieldNames[] = {"input", "answer", "status", "code2", "code3",  "name", "first",
                                       "last",  "line",   "column", "asn",   "as_name"};  // by Field

}  // namespace

const char* FieldName(Field field) { return kFieldNames[static_cast<int>(field)]; }

Result<std::vector<Field>> ParseFields(std::string_view list, bool inLines)
{
    std::vector<Field> fields;
    // Each round takes the text up to the next comma. An empty item, as in "input,,asn" or an
    // empty list, matches no name and fails, while a repeated name is kept twice.
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const auto* known = std::find(std::begin(kFieldNames), std::end(kFieldNames), name);
        if (known == std::end(kFieldNames)) {
            return Failure{
                "--fields: \"" + std::string(name) +
                "\" is not one of input, answer, status, code2, code3, name, first, last, asn, as_name, "
                "line and column"};
        }
        // The distance into the table is the value: "code2" is at 3, which is Field::Code2.
        const auto field = static_cast<Field>(known - std::begin(kFieldNames));
        if (!inLines && (field == Field::Line || field == Field::Column)) {
            return Failure{"--fields: " + std::string(name) + " is a place in a line: it needs --in-lines"};
        }
        fields.push_back(field);
        if (comma == std::string_view::npos) {
            return fields;
        }
        list.remove_prefix(comma + 1);
    }
}

bool AsksForAs(const std::vector<Field>& fields)
{
    return std::any_of(fields.begin(), fields.end(),
                       [](Field field) { return field == Field::Asn || field == Field::AsName; });
}

std::string_view StatusName(std::string_view input, const Answer& answer, bool ipv6Data)
{
    if (input.empty() || answer.kind == AnswerKind::Invalid) {
        return "invalid";
    }
    // Tested before the IPv6 case, so a reserved IPv6 address stays "reserved" without IPv6 data.
    // Neither result tells how the address was typed.
    if (answer.kind == AnswerKind::NotFound && (answer.flags & kReserved) != 0) {
        return "reserved";
    }
    if (answer.kind == AnswerKind::NotFound && (answer.flags & kIPv6Text) != 0 && !ipv6Data) {
        return "no-ipv6-data";
    }
    // By kind, then as typed: plainly, with leading zeros, with more text after.
    static constexpr std::string_view kNames[][3] = {
        {"country", "country-leading-zeros", "country-trailing-text"},
        {"local", "local-leading-zeros", "local-trailing-text"},
        {"not-found", "not-found-leading-zeros", "not-found-trailing-text"}};
    // Leading zeros win when both flags are set. A local address with trailing text reads
    // kNames[1][2], "local-trailing-text". Invalid has returned above, so three rows are enough.
    const int typed = (answer.flags & kLeadingZeros) != 0 ? 1 : (answer.flags & kTrailingText) != 0 ? 2 : 0;
    return kNames[static_cast<int>(answer.kind)][typed];
}

const char* AnswerText(std::string_view input, const Answer& answer)
{
    return input.empty() ? "" : answer.Text();
}

std::string AsKey(std::string_view input, const Answer& answer)
{
    if (answer.asn != 0) {
        return AsText(answer.asn);
    }
    return input.empty() ? "" : answer.kind == AnswerKind::Local ? kLocalAnswer : kUnknownAnswer;
}

std::string AsCountKey(std::string_view input, const Answer& answer)
{
    const std::string key = AsKey(input, answer);
    // Without an AS the key stands on both sides of the tab, so the text can still be split into
    // two columns.
    return key + '\t' + (answer.asn != 0 ? answer.asName : key);
}

const char* AnswerCode(std::string_view input, const Answer& answer)
{
    return input.empty() || answer.kind != AnswerKind::Country ? AnswerText(input, answer) : answer.code2;
}
