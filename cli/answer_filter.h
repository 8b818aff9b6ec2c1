// Which answers a run prints (--only, --except) and which count as found for
// its exit status (--found).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/answer.h"
#include "database/base/result.h"

// The answers named in an option's arguments, each split at its commas and
// upper-cased: two- or three-letter codes, AS numbers ("AS15169", written so),
// LOCAL or UNKOWN (UNKNOWN too).
// Fails, naming `option` and the item, on anything else.
Result<std::vector<std::string>> ReadAnswerNames(const std::vector<std::string>& arguments,
                                                 const char* option);

// Takes the AS numbers out of `names` (as ReadAnswerNames gives them).
std::vector<std::uint32_t> TakeAsNumbers(std::vector<std::string>* names);

// --only and --except, like grep: an answer passes when its country's two- or
// three-letter code, or LOCAL, or UNKOWN (for an address no range holds and
// for text that is no address), or its AS, is in --only, and not in --except.
class AnswerFilter {
public:
    AnswerFilter() = default;

    // Reads the lists (each item may hold several, comma-separated; any case).
    // Fails, naming the item, on one that is neither a code nor LOCAL or UNKOWN.
    static Result<AnswerFilter> Make(const std::vector<std::string>& only,
                                     const std::vector<std::string>& except);

    // Whether either list was given: the run then prints only what passes.
    bool Active() const { return !only_.empty() || !except_.empty() || NamesAs(); }
    // Whether an AS is named: the run then reads the AS data.
    bool NamesAs() const { return !onlyAs_.empty() || !exceptAs_.empty(); }

    bool Passes(const Answer& answer) const { return !Active() || Matches(answer); }

private:
    bool Matches(const Answer& answer) const;
    static bool Holds(const std::vector<std::string>& names, const std::vector<std::uint32_t>& asns,
                      const Answer& answer);

    std::vector<std::string> only_;
    std::vector<std::string> except_;
    std::vector<std::uint32_t> onlyAs_;
    std::vector<std::uint32_t> exceptAs_;
};

// --found: the statuses (country, local, not-found, invalid) that count as
// found, so that a run ends with status 0; country and local by default.
class FoundKinds {
public:
    FoundKinds() = default;

    // Reads a comma-separated list; fails, naming the item, on an unknown one.
    static Result<FoundKinds> Make(std::string_view list);

    // Whether `answer` counts as found: by its kind, a reserved address also
    // when "reserved" is listed (not-found takes them in).
    bool Counts(const Answer& answer) const
    {
        return counted_[static_cast<int>(answer.kind)] ||
               (reserved_ && answer.kind == AnswerKind::NotFound && (answer.flags & kReserved) != 0);
    }

private:
    bool counted_[4] = {true, true, false, false};  // by AnswerKind
    bool reserved_ = false;
};
