/*
 * Decides which answers a run prints and which count as found. ReadAnswerNames brings the typed
 * names to one spelling, and TakeAsNumbers then moves the AS numbers into lists of their own, so
 * that Holds compares an AS as a number and everything else as text. Make does this for both
 * options before any answer is tested. FoundKinds is independent of the filter and keeps one flag
 * for each kind of answer, plus one for reserved addresses.
 */
#include "answer_filter.h"

#include <algorithm>

#include "database/base/as_data.h"

namespace {

constexpr const char* kKindNames[] = {"country", "local", "not-found", "invalid"};  // by AnswerKind

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string Upper(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

// Checks the shape alone and expects upper case: "ZZ" passes whether or not a country has it, and
// then matches only an answer with that code.
bool IsCode(std::string_view name)
{
    return (name.size() == 2 || name.size() == 3) && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// "AS" and digits: meant for an AS number, whether or not it is one.
bool LooksLikeAs(std::string_view name)
{
    return name.size() > 2 && name.substr(0, 2) == "AS" &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::vector<std::string>> ReadAnswerNames(const std::vector<std::string>& arguments,
                                                 const char* option)
{
    std::vector<std::string> names;
    for (std::string_view argument : arguments) {
        while (true) {
            const std::size_t comma = argument.find(',');
            std::string name = Upper(argument.substr(0, comma));
            // Both spellings become kUnknownAnswer here, as Holds looks for that one alone.
            name = name == "UNKNOWN" ? kUnknownAnswer : name;
            std::uint32_t asn = 0;
            // An AS number is tried first and written back by AsText in one form. Three characters
            // such as "AS1" also have the shape of a country code, so LooksLikeAs must turn away
            // what ParseAsText refuses before IsCode can accept it. "AS" alone stays a two-letter
            // code.
            if (ParseAsText(name, &asn)) {
                name = AsText(asn);
            } else if (LooksLikeAs(name) ||
                       (!IsCode(name) && name != kLocalAnswer && name != kUnknownAnswer)) {
                return Failure{
                    std::string(option) + ": \"" + name +
                    "\" is not a two- or three-letter country code, an AS number (AS15169), LOCAL or "
                    "UNKOWN"};
            }
            names.push_back(std::move(name));
            if (comma == std::string_view::npos) {
                break;
            }
            argument.remove_prefix(comma + 1);
        }
    }
    return names;
}

Result<AnswerFilter> AnswerFilter::Make(const std::vector<std::string>& only,
                                        const std::vector<std::string>& except)
{
    Result<std::vector<std::string>> onlyNames = ReadAnswerNames(only, "--only");
    if (!onlyNames) {
        return onlyNames.Why();
    }
    Result<std::vector<std::string>> exceptNames = ReadAnswerNames(except, "--except");
    if (!exceptNames) {
        return exceptNames.Why();
    }
    AnswerFilter filter;
    filter.only_ = std::move(*onlyNames);
    filter.except_ = std::move(*exceptNames);
    // This can leave only_ empty although --only was given, which is why Active and Matches look
    // at the AS lists too.
    filter.onlyAs_ = TakeAsNumbers(&filter.only_);
    filter.exceptAs_ = TakeAsNumbers(&filter.except_);
    return filter;
}

std::vector<std::uint32_t> TakeAsNumbers(std::vector<std::string>* names)
{
    std::vector<std::uint32_t> asns;
    // The predicate collects while it selects: it captures asns by reference, so each number is
    // kept as its name is dropped.
    std::erase_if(*names, [&asns](const std::string& name) {
        std::uint32_t asn = 0;
        if (!ParseAsText(name, &asn)) {
            return false;
        }
        asns.push_back(asn);
        return true;
    });
    return asns;
}

bool AnswerFilter::Holds(const std::vector<std::string>& names, const std::vector<std::uint32_t>& asns,
                         const Answer& answer)
{
    // Zero stands for no AS and must not match. A matching AS is enough by itself, whatever the
    // kind.
    if (answer.asn != 0 && std::find(asns.begin(), asns.end(), answer.asn) != asns.end()) {
        return true;
    }
    const auto named = [&names](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    switch (answer.kind) {
        case AnswerKind::Country:
            // Either code will do, so "US" and "USA" select the same answers.
            return named(answer.code2) || named(answer.code3);
        case AnswerKind::Local:
            return named(kLocalAnswer);
        case AnswerKind::NotFound:
        case AnswerKind::Invalid:
            break;
    }
    return named(kUnknownAnswer);
}

bool AnswerFilter::Matches(const Answer& answer) const
{
    // With nothing in --only every answer gets past the first test. --except has the last word:
    // "--only US --except AS15169" leaves out a US answer in that AS.
    return ((only_.empty() && onlyAs_.empty()) || Holds(only_, onlyAs_, answer)) &&
           !Holds(except_, exceptAs_, answer);
}

Result<FoundKinds> FoundKinds::Make(std::string_view list)
{
    FoundKinds kinds;
    // Clears the defaults, so that a list replaces them: "invalid" alone makes country and local
    // no longer count.
    std::fill(std::begin(kinds.counted_), std::end(kinds.counted_), false);
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const auto* known = std::find(std::begin(kKindNames), std::end(kKindNames), name);
        // "reserved" is a flag on a not-found answer and has no entry in kKindNames, so it must be
        // tested before the branch that fails on unknown names.
        if (name == "reserved") {
            kinds.reserved_ = true;
        } else if (known == std::end(kKindNames)) {
            return Failure{"--found: \"" + std::string(name) +
                           "\" is not one of country, local, not-found, reserved and invalid"};
        } else {
            kinds.counted_[known - std::begin(kKindNames)] = true;
        }
        if (comma == std::string_view::npos) {
            return kinds;
        }
        list.remove_prefix(comma + 1);
    }
}
