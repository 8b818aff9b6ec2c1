/*
 * Looks inputs up, writes or counts their answers, and keeps what the run must say at its end.
 * AnswerLines takes its stream in groups of lines, or line by line with --in-lines; a grouped line
 * goes through AnswerRead, and AnswerInput where needed, to a lookup and then to Record, which
 * tallies, filters and writes. A part takes the same path with FindShared and returns false at an
 * input it must leave. Status, matches and cut lines gather in members until End, which comes last
 * because it flushes the writer and picks the exit status.
 */
#include "batch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "command_notes.h"
#include "database/base/address_text.h"
#include "database/base/text_file.h"
#include "line_reader.h"
#include "name_resolver.h"
#include "network_answer.h"

Batch::Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err)
    : database_(database), options_(options), out_(out), err_(err), sink_(out), writer_(sink_, options.style)
{
    if (options.summary) {
        return;
    }
    if (!options.style.fields.empty()) {
        writer_.WriteFieldsHeader();
    } else if (options.inLines) {
        writer_.WriteLineHeader();
    } else {
        writer_.WriteHeader();
    }
}

Batch::Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err,
             Part)
    : database_(database),
      options_(options),
      out_(out),
      err_(err),
      sink_(out),
      writer_(sink_, options.style),
      part_(true)
{
}

// Each condition guards state that parts do not share: line numbers run on through the file, and
// Absorb merges neither the summary's counts nor the flag that keeps the IPv6 note to once a run.
bool Batch::Splittable() const
{
    return !options_.inLines && !options_.summary && !options_.resolve && options_.style.ipv6Data &&
           database_.CompiledIndexUsed();
}

std::unique_ptr<Batch> Batch::NewPart(std::ostream& out, std::ostream& err) const
{
    return std::make_unique<Batch>(database_, options_, out, err, Part{});
}

void Batch::Absorb(const Batch& part)
{
    // Copied only when it is worse than the start value, so that a later part that found
    // everything cannot undo an earlier one's SomeNotFound.
    if (part.status_ != LookupStatus::AllFound) {
        status_ = part.status_;
    }
    matched_ = matched_ || part.matched_;
    cutLines_ += part.cutLines_;
}

Result<bool> Batch::AnswerInput(std::string_view input)
{
    // The result has three outcomes: an error for a malformed network, which is recorded as
    // Invalid and does not end the run; a network; or an empty optional, for input to be looked up
    // as an address.
    if (const Result<std::optional<TypedNetwork>> network = ParseNetwork(input); !network) {
        err_ << kLookupCommandName << ": " << Excerpt(input) << ": " << network.Message() << '\n';
        Record(input, Answer::Of(AnswerKind::Invalid));
        return true;
    } else if (*network) {
        // Left before anything is tallied or written, so the run can answer this input again
        // without counting it twice.
        if (part_) {
            return false;
        }
        const Status answered = AnswerNetwork(input, **network);
        return answered ? Result<bool>(true) : answered.Why();
    }
    Answer answer;
    if (part_) {
        const std::optional<Answer> shared = database_.FindShared(input.data());
        if (!shared) {
            return false;
        }
        answer = *shared;
    } else {
        const Result<Answer> found = database_.Find(input.data());
        if (!found) {
            return found.Why();
        }
        answer = *found;
    }
    // A name is resolved only after the lookup has called the text Invalid, so text that reads as
    // an address never reaches the resolver.
    if (answer.kind == AnswerKind::Invalid && options_.resolve && IsHostName(input)) {
        const Status answered = AnswerName(input);
        return answered ? Result<bool>(true) : answered.Why();
    }
    Record(input, answer);
    return true;
}

Result<bool> Batch::AnswerLines(std::istream& lines)
{
    LineReader reader(lines);
    Result<bool> answered = options_.inLines ? AnswerEachLine(reader) : AnswerInGroups(reader);
    // Added before the result is looked at, so lines cut ahead of a stop or a failure are still
    // reported.
    cutLines_ += reader.CutLines();
    return answered;
}

Result<bool> Batch::AnswerEachLine(LineReader& reader)
{
    std::string_view line;
    while (out_ && reader.Next(&line)) {
        if (const Status answered = AnswerInLine(line); !answered) {
            return answered.Why();
        }
        ++answered_;
    }
    return true;
}

Result<bool> Batch::AnswerInGroups(LineReader& reader)
{
    // A group's lookups are begun together (IndexedDatabase::FetchAhead), and
    // only then is each line answered, in order, mostly from memory already
    // fetched.
    constexpr std::size_t kGroup = 16;
    std::string_view group[kGroup];
    TypedAddress read[kGroup];
    while (out_) {
        const std::size_t count = reader.NextLines(group, kGroup);
        if (count == 0) {
            break;
        }
        for (std::size_t k = 0; k < count; ++k) {
            // Text written as a network keeps an empty TypedAddress here and is left to
            // AnswerInput, which parses networks first.
            read[k] = WrittenAsNetwork(group[k]) ? TypedAddress() : ReadTypedAddress(group[k].data());
        }
        database_.FetchAhead({read, count});
        for (std::size_t k = 0; k < count && out_; ++k) {
            // The line that stops a part is not counted, so Answered() is also its index from 0: a
            // stop at the third line of the second group leaves 16 + 2 = 18.
            if (const Result<bool> answered = AnswerRead(group[k], read[k]); !answered || !*answered) {
                return answered;
            }
            ++answered_;
        }
    }
    return true;
}

Result<bool> Batch::AnswerRead(std::string_view input, const TypedAddress& read)
{
    // Whatever was not read as an address, such as a network or a host name, takes the longer way
    // through the text.
    if (read.kind != AddressKind::Address) {
        return AnswerInput(input);
    }
    if (part_) {
        const std::optional<Answer> shared = database_.FindShared(read.address, read.flags);
        if (!shared) {
            return false;
        }
        Record(input, *shared);
        return true;
    }
    const Result<Answer> answer = database_.Find(read.address, read.flags);
    if (!answer) {
        return answer.Why();
    }
    Record(input, *answer);
    return true;
}

LookupStatus Batch::End()
{
    writer_.Flush();
    if (cutLines_ > 0) {
        err_ << kLookupCommandName << ": " << cutLines_ << " line(s) longer than " << (kMaxLineBytes >> 20)
             << " MiB were read as their first MiB, the rest of each dropped\n";
    }
    if (options_.summary) {
        counts_.Write(writer_);
        // The summary's rows went into the writer's buffer after the first flush, so they need one
        // of their own.
        writer_.Flush();
    }
    // With a filter, the status says whether anything passed it, and the tallied status_ is not
    // used.
    if (options_.filter.Active()) {
        return matched_ ? LookupStatus::AllFound : LookupStatus::SomeNotFound;
    }
    return status_;
}

void Batch::Record(std::string_view input, const Answer& answer)
{
    // Tallied and noted ahead of the filter, so an answer that is filtered out still affects
    // status_ and can still bring the IPv6 note.
    Tally(answer);
    SayIfNoIPv6Data(input, answer);
    if (!options_.filter.Passes(answer)) {
        return;
    }
    matched_ = true;
    if (options_.summary) {
        counts_.Count(input, answer, options_.style.summaryBy);
    } else if (!options_.style.fields.empty()) {
        writer_.WriteFields(input, answer, 0, 0);
    } else {
        writer_.Write(input, answer);
    }
}

Status Batch::AnswerName(std::string_view name)
{
    const Result<std::vector<std::string>> addresses = ResolveName(std::string(name));
    // A name that does not resolve becomes an Invalid answer and the run goes on; only a database
    // failure is returned as an error.
    if (!addresses || addresses->empty()) {
        err_ << kLookupCommandName << ": cannot resolve " << name << ": "
             << (addresses ? "it has no address" : addresses.Message()) << '\n';
        Record(name, Answer::Of(AnswerKind::Invalid));
        return {};
    }
    for (const std::string& address : *addresses) {
        const Result<Answer> answer = database_.Find(address.c_str());
        if (!answer) {
            return answer.Why();
        }
        Record(std::string(name) + " (" + address + ")", *answer);
    }
    return {};
}

Status Batch::AnswerNetwork(std::string_view input, const TypedNetwork& network)
{
    const Result<std::vector<NetworkPart>> covered = CoverNetwork(database_, network.range);
    if (!covered) {
        return covered.Why();
    }
    std::vector<PartAnswer> parts;
    bool passes = false;
    // One passing part is enough to keep the whole network: if only the second of three parts
    // passes, all three are still written. Each part is tallied either way.
    for (const NetworkPart& part : *covered) {
        Tally(part.answer);
        passes = passes || options_.filter.Passes(part.answer);
        parts.push_back({AddressText(part.first, network.ipv6Text), AddressText(part.last, network.ipv6Text),
                         part.answer});
    }
    if (!passes) {
        return {};
    }
    matched_ = true;
    if (options_.summary) {
        counts_.CountNetwork(*covered, options_.style.summaryBy);
    } else if (!options_.style.fields.empty()) {
        for (const PartAnswer& part : parts) {
            writer_.WriteFields(input, part.answer, 0, 0, &part);
        }
    } else {
        writer_.WriteNetwork(input, NetworkSummary(*covered), parts);
    }
    return {};
}

void Batch::SayIfNoIPv6Data(std::string_view input, const Answer& answer)
{
    if (saidNoIPv6Data_) {
        return;
    }
    if (const std::optional<std::string> note =
            NoIPv6DataNote(input, answer, options_.style.ipv6Data, database_.Files().data6)) {
        err_ << *note;
        // Set only once the note has been written, so inputs that do not call for it leave it
        // available for a later one.
        saidNoIPv6Data_ = true;
    }
}

void Batch::Tally(const Answer& answer)
{
    if (!options_.found.Counts(answer)) {
        status_ = LookupStatus::SomeNotFound;
    }
}

Status Batch::AnswerInLine(std::string_view line)
{
    // Raised before the lookup and the filter, so lines that are dropped keep their place in the
    // numbering.
    ++lineNumber_;
    if (const Status found = FindInLine(line); !found) {
        return found;
    }
    // A line without an address is kept unless a filter asks for some answer.
    const bool passes = !options_.filter.Active() ||
                        std::any_of(found_.begin(), found_.end(), [this](const LineAnswer& found) {
                            return options_.filter.Passes(found.answer);
                        });
    if (!passes) {
        return {};
    }
    matched_ = matched_ || !found_.empty();
    if (!options_.summary && options_.style.fields.empty()) {
        writer_.WriteLine(line, lineNumber_, found_);
        return {};
    }
    for (const LineAnswer& found : found_) {
        if (options_.summary) {
            counts_.Count(found.address.text, found.answer, options_.style.summaryBy);
        } else {
            writer_.WriteFields(found.address.text, found.answer, lineNumber_, found.address.offset + 1);
        }
    }
    return {};
}

Result<Answer> Batch::FindFound(const FoundAddress& address)
{
    if (address.dotted) {
        return database_.Find(MappedIPv4(address.number));
    }
    // The text lies inside a longer line, with no zero byte of its own, and Find needs one; hence
    // the copy, where 45 bytes and the terminator fit.
    char text[64];  // an address found is at most 45 bytes
    std::memcpy(text, address.text.data(), address.text.size());
    text[address.text.size()] = '\0';
    return database_.Find(text);
}

Status Batch::FindInLine(std::string_view line)
{
    found_.clear();
    std::size_t base = 0;
    if (options_.field > 0) {
        const LineField field = FieldOf(line, options_.field, options_.delimiter);
        line = field.text;
        // Offsets from the finder count from the field's start. With a field at offset 10 and an
        // address 3 bytes into it, 13 is kept, and WriteFields gets column 14.
        base = field.offset;
    }
    AddressFinder finder(line);
    FoundAddress address;
    while (finder.Next(&address)) {
        const Result<Answer> answer = FindFound(address);
        if (!answer) {
            return answer.Why();
        }
        Tally(*answer);
        SayIfNoIPv6Data(address.text, *answer);
        found_.push_back({{address.text, base + address.offset}, *answer});
        // Unless all are asked for, the line's first address alone is looked up, tallied and
        // tested against the filter.
        if (!options_.allInLine) {
            break;
        }
    }
    return {};
}
