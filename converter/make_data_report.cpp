/*
 * Turns the state of a run into the messages of its report, in the order they are pushed, with the
 * flag true for bad lines and false for the rest. WriteOutputs calls Tell, TellAs and TellExports
 * in that order once the files are committed, while a refresh that changes nothing goes to
 * TellUnchanged instead. TellBadLines serves the earlier reading and converting steps, which put
 * the count it returns into their failure. The reports compare each output's `before` with its
 * conversion, so both texts must be kept until the end of the run.
 */
#include <chrono>
#include <map>
#include <string_view>

#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "database/source_date.h"
#include "existing_database.h"
#include "make_data_run.h"
#include "source_description.h"

// Rewrites nothing, the exports included (the header names them, so they
// are as this run would make them), so that what depends on the files (a
// compiled index, a server's reload) stays as it is; the notes and warnings
// were said when the files were made.
Status MakeDataRun::TellUnchanged()
{
    // `kind` is dereferenced unchecked: ReadFiles has set it by now, by recognising the files
    // where none was given.
    const auto unchanged = [this](const std::string& path, const SourceFiles& sources) {
        report_.messages.push_back({false, "Unchanged: " + path + " is as its source (" +
                                               InfoOf(*sources.kind).title +
                                               ") gives it; nothing was rewritten"});
    };
    for (const Output* out : Outputs()) {
        // Without a source file the output was never converted or compared, so nothing is claimed
        // about it.
        if (out->from != nullptr) {
            unchanged(out->path, sources_);
        }
    }
    if (as_.Written()) {
        unchanged(as_.path, AsSources());
    }
    // With AS data alone data.dat was not compared with the source, so the age is taken from
    // asn.dat's text.
    const std::optional<SourceAge> age =
        SourceAgeOf(countries_ ? data_.before : as_.before, std::chrono::system_clock::now());
    if (TooOld(age, MaxAgeFromEnvironment())) {
        report_.unchangedButOld = age;
    }
    return {};
}

// What was written, and for a refresh how it changed.
void MakeDataRun::Tell()
{
    auto say = [this](std::string text) { report_.messages.push_back({false, std::move(text)}); };
    for (const std::string& note : table_.notes) {
        say("note: " + note);
    }
    // Gathered while reading, and by KeepEdited for the copies it makes, so they are complete only
    // at this point.
    for (const std::string& note : notes_) {
        say("note: " + note);
    }
    std::map<std::string, UnknownCode> unknownCodes;  // of both families, said once
    // A refresh that found no text for data.dat has no country database to speak of, so it skips
    // this message.
    if (!countries_ && !(request_.refresh && data_.before.empty())) {
        say(sources_.ranges + " holds AS data only; " + request_.output + " and " + request_.output6 +
            " were left as they were");
    }
    for (const Output* out : Outputs()) {
        if (countries_) {
            TellOutput(*out, unknownCodes);
        }
    }
    if (!unknownCodes.empty()) {
        say("note: codes not in ISO 3166, written as regions: " + DescribeUnknownCodes(unknownCodes));
    }
}

// What was written to data.dat or data6.dat; the codes the table did not
// know go to `unknownCodes`, said once for both.
void MakeDataRun::TellOutput(const Output& out, std::map<std::string, UnknownCode>& unknownCodes)
{
    auto say = [this](std::string text) { report_.messages.push_back({false, std::move(text)}); };
    // Convert lets this pass in two cases: a single source without IPv6 ranges, or one with IPv6
    // alone when --output6 was named.
    if (out.from == nullptr) {
        say(sources_.ranges + (out.ipv6 ? " holds no IPv6 ranges; " : " holds no IPv4 ranges; ") + out.path +
            " was left as it was");
        return;
    }
    for (const std::string& warning : out.conversion.warnings) {
        say(out.from->path + ": " + warning);
    }
    for (const auto& [code, unknown] : out.conversion.unknownCodes) {
        // A new code starts at zero and both families add to it: 3 ranges in IPv4 and 2 in IPv6
        // are told as 5.
        UnknownCode& all = unknownCodes[code];
        all.name = unknown.name;
        all.ranges += unknown.ranges;
    }
    const Conversion& c = out.conversion;
    say("Wrote " + std::to_string(c.ranges) + " ranges to " + out.path + " (" + std::to_string(c.unknown) +
        " of unknown country and " + std::to_string(c.shadowed) + " under earlier ranges left out, " +
        std::to_string(c.merged) + " merged with an overlapping range of the same country)");
    if (const std::size_t own = out.ipv6 ? overrides_.ranges6 : overrides_.ranges4; own > 0) {
        say("  first the " + std::to_string(own) + " of " + overrides_.path +
            ", which answer before the source's");
    }
    if (request_.refresh) {
        // Old and new figures both come from the database text through one function, so they
        // compare like with like.
        const ExistingDatabase old = DescribeExisting(out.before);
        const ExistingDatabase now = DescribeExisting(c.text);
        say("Refreshed " + out.path + " from " + InfoOf(*sources_.kind).title + ": ranges " + old.ranges +
            " -> " + now.ranges + ", source date " + old.date + " -> " + now.date);
    }
}

namespace {

// The ranges of an asn.dat, for a refresh's report.
std::string AsRangesOf(const std::string& text)
{
    const Result<AsData> data = ParseAsData(text);
    // Text that is empty or does not parse gives "none" and not a failure, since the new files are
    // already in place.
    return text.empty() || !data ? "none" : std::to_string(data->ranges4.size() + data->ranges6.size());
}

}  // namespace

// What was written to asn.dat, and for a refresh how it changed.
void MakeDataRun::TellAs()
{
    if (!as_.Written()) {
        return;
    }
    const AsConversion& c = as_.conversion;
    report_.messages.push_back({false, "Wrote " + std::to_string(c.ranges) + " ranges of " +
                                           std::to_string(c.systems) + " autonomous systems to " + as_.path +
                                           " (" + std::to_string(c.named) + " of them named; " +
                                           std::to_string(c.none) + " ranges of no AS left out)"});
    if (request_.refresh) {
        report_.messages.push_back(
            {false, "Refreshed " + as_.path + " from " + InfoOf(*AsSources().kind).title + ": ranges " +
                        AsRangesOf(as_.before) + " -> " + std::to_string(c.ranges) + ", source date " +
                        DescribeExisting(as_.before).date + " -> " + DescribeExisting(c.text).date});
    }
}

// Splits the message at newlines and reports each piece under `path`: "a\nb" gives two messages
// and returns 2. The result is at least 1, even for an empty message, and ReadFiles relies on that
// to stop after a failed read.
std::size_t MakeDataRun::TellBadLines(const std::string& path, const Failure& bad)
{
    std::size_t lines = 0;
    for (std::string_view rest = bad.message;; ++lines) {
        const std::size_t end = rest.find('\n');
        report_.messages.push_back({true, path + ": " + std::string(rest.substr(0, end))});
        if (end == std::string_view::npos) {
            return lines + 1;
        }
        rest.remove_prefix(end + 1);
    }
}

// Moves the lines out of `told`, so the caller must not use them afterwards.
void MakeDataRun::TellExports(std::vector<std::string>& told)
{
    for (std::string& line : told) {
        report_.messages.push_back({false, std::move(line)});
    }
}
